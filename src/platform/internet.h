#pragma once
// The internet port, shaped like the WinINet operations the install-server client uses: a
// session, a connection, a request whose headers are added with the replace-or-add rule, send,
// query info, open URL with extra headers, and a body read one chunk at a time on demand.
// Handles close themselves when destroyed; a child may outlive its parent.
//
// Every operation clears the object's error and leaves a WinINet error number on failure (the
// number a Windows program would read from GetLastError): 12029 cannot connect, 12045 a
// certificate that fails verification, 12002 a time-out. Certificates and host names are always
// verified, against the system store plus an optional extra CA file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_state.h"

namespace zov {

namespace inet {
// Error numbers.
constexpr int kErrTimeout = 12002;
constexpr int kErrInvalidUrl = 12005;
constexpr int kErrNameNotResolved = 12007;
constexpr int kErrInvalidOption = 12009;
constexpr int kErrOperationCancelled = 12017;
constexpr int kErrIncorrectHandleState = 12019;
constexpr int kErrCannotConnect = 12029;
constexpr int kErrConnectionAborted = 12030;
constexpr int kErrConnectionReset = 12031;
constexpr int kErrCertDateInvalid = 12037;
constexpr int kErrCertCnInvalid = 12038;
constexpr int kErrInvalidCa = 12045;
constexpr int kErrHeaderNotFound = 12150;
constexpr int kErrInvalidServerResponse = 12152;
constexpr int kErrSecureFailure = 12175;

// Access types of a session.
constexpr uint32_t kAccessPreconfig = 0;  // the environment's https_proxy / no_proxy
constexpr uint32_t kAccessDirect = 1;
constexpr uint32_t kAccessProxy = 3;  // the named proxy

// Request flags (the bits this port looks at; the others are accepted and kept).
constexpr uint32_t kFlagReload = 0x80000000;
constexpr uint32_t kFlagNoCacheWrite = 0x04000000;
constexpr uint32_t kFlagSecure = 0x00800000;
constexpr uint32_t kFlagKeepConnection = 0x00400000;
constexpr uint32_t kFlagNoAutoRedirect = 0x00200000;
constexpr uint32_t kFlagNoCookies = 0x00080000;
constexpr uint32_t kFlagIgnoreCertDateInvalid = 0x00002000;
constexpr uint32_t kFlagIgnoreCertCnInvalid = 0x00001000;
constexpr uint32_t kFlagPragmaNoCache = 0x00000100;

// Handle options.
constexpr int kOptionConnectTimeout = 2;
constexpr int kOptionSendTimeout = 5;
constexpr int kOptionReceiveTimeout = 6;
// Options of our own (WinINet has none like them): a reply that brings fewer than RateFloor
// bytes per second over RatePeriod milliseconds of waiting for it fails with kErrTimeout, as a
// silent one does. Only the time a caller spends waiting in Send or Read counts. Floor 0: off.
constexpr int kOptionRateFloor = 0x10001;
constexpr int kOptionRatePeriod = 0x10002;

// Query levels.
constexpr int kQueryContentLength = 5;
constexpr int kQueryStatusCode = 19;
constexpr int kQueryStatusText = 20;
constexpr int kQueryRawHeadersCrlf = 22;
constexpr int kQueryServer = 37;
// Combined with a level: the value of the request instead of the reply (with
// kQueryRawHeadersCrlf: the request's header lines as they are sent, after the merges).
constexpr int kQueryFlagRequestHeaders = static_cast<int>(0x80000000u);

// Add-headers flags.
constexpr uint32_t kAddReqAdd = 0x20000000;
constexpr uint32_t kAddReqReplace = 0x80000000;

constexpr int kDefaultHttpsPort = 443;
constexpr int kDefaultHttpPort = 80;
}  // namespace inet

class InternetHandle : public ErrorState {
 public:
  virtual ~InternetHandle() = default;
  // Timeouts in milliseconds and the rate floor (the option numbers of inet::kOption...).
  // Children take the values their parent has when they are created.
  virtual bool SetOption(int option, uint32_t value) = 0;
  virtual uint32_t GetOption(int option) const = 0;
};

// A request (from OpenRequest) or a URL reply (from OpenUrl).
class InternetRequest : public InternetHandle {
 public:
  // Header lines "Name: value" separated by CR LF. With kAddReqReplace | kAddReqAdd a line
  // replaces the value of an earlier header of the same name (ASCII case ignored), an empty
  // value removes it, and a new name is added. With kAddReqAdd alone every line is added.
  virtual bool AddHeaders(std::string_view lines, uint32_t flags) = 0;
  // Sends the request (with an optional body) and waits for the reply's header block.
  virtual bool Send(std::string_view body = {}) = 0;
  // One reply value by query level; false with kErrHeaderNotFound when it is absent.
  virtual bool QueryInfo(int level, std::string& out) = 0;
  // A reply header by name (ASCII case ignored); false with kErrHeaderNotFound when absent.
  virtual bool QueryHeader(std::string_view name, std::string& out) = 0;
  // Reads up to `size` bytes of the body, waiting until that many arrived, the body ended, or
  // the server paused for a moment (a quarter of a second) after some arrived. `read` = 0 with
  // true means the body is complete. A body that ends before its "Content-Length" gives false
  // with kErrConnectionAborted.
  //
  // A download that goes on from bytes kept earlier asks for the rest with the extra header
  // lines "Range: bytes=N-" and "If-Range: <Last-Modified>" of OpenUrl; the reply's status
  // (kQueryStatusCode, 206 for a part) and its "Content-Range" (QueryHeader) tell what came.
  // Nothing is decoded: the request names no encoding ("Accept-Encoding") and the body is
  // handed over as it arrives.
  virtual bool Read(void* buffer, size_t size, size_t& read) = 0;
};

class InternetConnection : public InternetHandle {
 public:
  // verb "GET", "POST", ...; objectName is the path after the host ("" for the root);
  // version "HTTP/1.1"; flags as inet::kFlag...
  virtual std::unique_ptr<InternetRequest> OpenRequest(
      std::string_view verb, std::string_view objectName, std::string_view version,
      std::string_view referrer, const std::vector<std::string>& acceptTypes, uint32_t flags) = 0;
};

class InternetSession : public InternetHandle {
 public:
  // Names the server; nothing is sent yet.
  virtual std::unique_ptr<InternetConnection> Connect(std::string_view server, int port,
                                                      std::string_view user,
                                                      std::string_view password) = 0;
  // Sends a GET for the full URL with the extra header lines (added as they stand) and waits
  // for the reply's header block. Redirects are followed.
  virtual std::unique_ptr<InternetRequest> OpenUrl(std::string_view url, std::string_view headers,
                                                   uint32_t flags) = 0;
};

struct InternetOpenParams {
  std::string agent;
  uint32_t accessType = inet::kAccessPreconfig;
  std::string proxy;
  std::string bypass;
  uint32_t flags = 0;
  // Host path of a PEM file whose certificates are trusted besides the system store.
  std::string extraCaFile;
};

class Internet : public ErrorState {
 public:
  virtual ~Internet() = default;
  virtual std::unique_ptr<InternetSession> Open(const InternetOpenParams& params) = 0;
};

}  // namespace zov
