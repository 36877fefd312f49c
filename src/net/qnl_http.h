#pragma once
// The install-server client: the connection layer over the internet port, the header list and
// the two exchanges with the install server (the check request and the file request), and the
// transfer of one file with its progress window.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/partial_download.h"
#include "net/scrambler.h"
#include "platform/internet.h"
#include "platform/platform.h"
#include "platform/window_host.h"
#include "util/config.h"
#include "util/hdos.h"
#include "util/qnl_disk.h"

namespace zov {

class HttpWindow;

class QNLHTTP {
 public:
  // Error numbers.
  static constexpr int kErrExplicit = 5001;
  static constexpr int kErrNoReachability = 5105;
  static constexpr int kErrDialFailed = 5109;
  static constexpr int kErrOpenConnection = 5501;
  static constexpr int kErrInvalidUrl = 5502;
  static constexpr int kErrConnectionInvalid = 5503;
  static constexpr int kErrNoFileHandle = 5506;
  static constexpr int kErrNoServerHeader = 5509;
  static constexpr int kErrNoRequestHandle = 5515;
  static constexpr int kErrCancelled = 5545;
  // A reply longer than the bound of the file it brings (announced or sent), and a disk that
  // cannot hold the file; both carry a text that names the file and the figures.
  static constexpr int kErrTooLong = 5521;
  static constexpr int kErrDiskFull = 5522;
  // A reply that is not the file asked for (encoded, a web page, a part nobody asked for); its
  // text names the file and what came instead.
  static constexpr int kErrNotTheFile = 5523;
  static constexpr int kErrCannotConnect = inet::kErrCannotConnect;
  static constexpr int kErrInvalidCertificate = inet::kErrInvalidCa;

  // Query numbers of QueryInfo.
  static constexpr int kQueryContentLength = inet::kQueryContentLength;
  static constexpr int kQueryStatusCode = inet::kQueryStatusCode;
  static constexpr int kQueryStatusText = inet::kQueryStatusText;
  static constexpr int kQueryServer = inet::kQueryServer;

  // Request flags.
  static constexpr uint32_t kSecureFlags = 0x84C83100;
  static constexpr uint32_t kPlainFlags = 0x84480100;
  static constexpr uint32_t kOpenUrlFlags = 0x84080000;

  static constexpr const char* kDefaultAgent = "ZOVARI 28A.00.00";
  static constexpr int kDefaultTimeout = 45000;
  static constexpr int kDefaultChunkSize = 4095;
  static constexpr size_t kStatusLogLimit = 65535;
  static constexpr const char* kErrorCaption = "Error Encountered...";

  struct Header {
    std::string name;
    std::string value;
  };

  QNLHTTP(Platform& platform, Internet& internet, Desktop& desktop, Config& config);
  virtual ~QNLHTTP();
  QNLHTTP(const QNLHTTP&) = delete;
  QNLHTTP& operator=(const QNLHTTP&) = delete;

  // --- Connection layer ---
  bool InternetOpen();
  bool EnsureOnline();
  // Base URL -> host text (scheme kept, port and trailing "/" cut) and port.
  static bool NormaliseUrl(std::string_view baseUrl, std::string& host, int& port);
  bool ConnectServer(std::string_view host, int port);
  void SetTimeouts(InternetHandle* handle, int milliseconds);
  // The flags word of a request to the normalised URL and port.
  static uint32_t RequestFlags(std::string_view normalisedUrl, int port);
  bool OpenRequest(std::string_view normalisedUrl, int port, std::string_view verb,
                   std::string_view objectName, std::string_view version, std::string_view referrer,
                   const std::vector<std::string>& acceptTypes);
  bool OpenUrl(std::string_view url, std::string_view headerLines);
  std::string QueryInfo(InternetRequest* handle, int number);
  std::string QueryHeader(InternetRequest* handle, std::string_view name);
  void CloseAll();

  InternetSession* SessionHandle() { return session_.get(); }
  InternetConnection* ConnectionHandle() { return connection_.get(); }
  InternetRequest* RequestHandle() { return request_.get(); }
  InternetRequest* UrlHandle() { return url_.get(); }

  // --- Settings ---
  void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
  int GetTimeout() const { return timeout_; }
  void SetChunkSize(int bytes) { chunkSize_ = bytes > 0 ? bytes : kDefaultChunkSize; }
  int GetChunkSize() const { return chunkSize_; }
  // The most bytes the next transfers may bring; 0 for no bound.
  void SetBodyLimit(int64_t bytes) { bodyLimit_ = bytes > 0 ? bytes : 0; }
  int64_t BodyLimit() const { return bodyLimit_; }
  void SetUnattended(bool on) { unattended_ = on; }
  bool Unattended() const { return unattended_; }
  void SetDisplayErrors(bool on) { displayErrors_ = on; }
  bool DisplayErrors() const { return displayErrors_; }
  void SetStatusLog(bool on) { statusLogOn_ = on; }
  bool StatusLogOn() const { return statusLogOn_; }
  void SetLineMode(bool on) { lineMode_ = on; }
  bool LineMode() const { return lineMode_; }
  void SetSessionId(std::string_view id) { sessionId_ = Field(id, 50); }
  const std::string& SessionId() const { return sessionId_; }
  void SetLoginId(std::string_view id) { loginId_ = Field(id, 50); }
  const std::string& LoginId() const { return loginId_; }
  // The agent text; blank means "ZOVARI 28A.00.00". Always used upper-cased.
  void SetAgent(std::string_view agent) { agent_ = Field(agent, 255); }
  std::string Agent() const;
  // 0 = system proxy settings, 1 = direct, 3 = named proxy; other values are refused.
  bool SetAccessType(uint32_t type);
  uint32_t AccessType() const { return accessType_; }
  void SetProxyName(std::string_view proxy) { proxyName_ = Field(proxy, 255); }
  // Only 1, 4, 8 and 0x400000 are accepted.
  bool SetOpenFlags(uint32_t flags);
  uint32_t OpenFlags() const { return openFlags_; }
  const std::vector<std::string>& AcceptTypes() const { return acceptTypes_; }

  // --- Reply state ---
  const std::string& LastServer() const { return lastServer_; }
  int LastStatusCode() const { return lastStatusCode_; }
  const std::string& LastStatusText() const { return lastStatusText_; }
  const std::string& RemoteFileName() const { return remoteFile_; }
  int64_t ContentLength() const { return contentLength_; }
  int64_t BytesReceived() const { return bytesReceived_; }
  const std::string& TargetFile() const { return targetFile_; }

  // --- Header list and exchanges ---
  void ClearHeaders() { headers_.clear(); }
  bool AddHeader(std::string_view value, std::string_view name);
  bool AddAuthorization(std::string_view user, std::string_view password);
  // One line per entry, "name value" and CR LF, right-trimmed; empty for an empty list.
  std::string HeaderLines() const;
  const std::vector<Header>& Headers() const { return headers_; }
  // The nine entries the setup sends with every fetch.
  void BuildFileHeaders(std::string_view fileName, std::string_view folder);
  // The header block of a check request, before it is merged into the request's headers.
  std::string CheckRequestBlock(std::string_view baseUrl, std::string_view requestCode,
                                std::string_view fileName, std::string_view folder,
                                int64_t fileSize) const;
  bool SendCheckRequest(std::string_view baseUrl, std::string_view requestCode,
                        std::string_view urlPath, int64_t fileSize);

  // --- Transfer ---
  // Fetches baseUrl + urlPath into localDir through the progress window.
  bool Download(std::string_view baseUrl, std::string_view urlPath, std::string_view localDir);
  // The text shown while receiving: "Bytes transferred: (1,024 of 2,048)".
  static std::string ProgressText(int64_t received, int64_t total);
  // Makes the next Download keep the file under its side name ("NAME.part", see
  // PartialDownload) for the version list `wanted` names, going on from the bytes an earlier
  // fetch for the same list left there; the caller checks the file and puts it in place.
  void SetPartialFetch(const PartNote& wanted) {
    partialNext_ = true;
    partialWanted_ = wanted;
  }
  // Where the last Download went on from an earlier one's bytes (0: from the start).
  int64_t ResumedAt() const { return resumedAt_; }
  // The transport's own words for the last failed exchange (a proxy that refused, ...); empty
  // when it had none.
  const std::string& FailureReason() const { return failureReason_; }

  // --- Error model ---
  void SetError(int code);
  void SetErrorWithText(int code, std::string_view text);
  void ClearError();
  int ErrorCode() const;
  virtual std::string ErrorText() const;
  void ShowError(bool force = false);
  void LogStatus(std::string_view text);
  const std::string& StatusLog() const { return statusLog_; }
  void ClearStatusLog() { statusLog_.clear(); }

  QNLDisk& Disk() { return disk_; }
  HDos& Writer() { return writer_; }
  Config& GetConfig() const { return config_; }
  Platform& GetPlatform() { return platform_; }
  HeaderScrambler& Scrambler() { return scrambler_; }

 protected:
  // Called when the progress window has opened (the setup redraws its main window here).
  virtual void OnTransferWindowOpened() {}
  const std::string& StoredErrorText() const { return errorText_; }

 private:
  friend class HttpWindow;
  static std::string Field(std::string_view text, size_t capacity);
  std::string MakeSessionId();
  // Dates of the file-is-current checks.
  bool TargetDatedAfterToday();
  bool TargetCurrentFor(std::string_view lastModified);

  Platform& platform_;
  Internet& internet_;
  Desktop& desktop_;
  Config& config_;
  QNLDisk disk_;
  HDos writer_;
  HeaderScrambler scrambler_;

  std::unique_ptr<InternetSession> session_;
  std::unique_ptr<InternetConnection> connection_;
  std::unique_ptr<InternetRequest> request_;
  std::unique_ptr<InternetRequest> url_;

  int timeout_ = kDefaultTimeout;
  uint32_t accessType_ = 0;
  std::string proxyName_;
  uint32_t openFlags_ = 1;
  std::string agent_;
  std::string sessionId_;
  std::string loginId_;
  int chunkSize_ = kDefaultChunkSize;
  int64_t bodyLimit_ = 0;
  std::vector<Header> headers_;
  std::vector<std::string> acceptTypes_;
  bool online_ = false;

  std::string lastServer_;
  int lastStatusCode_ = 0;
  std::string lastStatusText_;
  std::string remoteFile_;
  std::string remoteHost_;
  int64_t contentLength_ = 0;
  int64_t bytesReceived_ = 0;
  std::string targetFile_;
  // The download under way goes to the side name of finalTarget_ (targetFile_ is that name).
  bool partialNext_ = false;
  bool partial_ = false;
  PartNote partialWanted_;
  PartNote resumeNote_;
  std::string finalTarget_;
  int64_t resumeFrom_ = 0;
  int64_t resumedAt_ = 0;
  std::string failureReason_;
  bool targetExisted_ = false;
  FileTime targetTime_;

  int errorCode_ = 0;
  std::string errorText_;
  bool displayErrors_ = true;
  bool statusLogOn_ = true;
  bool unattended_ = false;
  bool lineMode_ = true;
  std::string statusLog_;
};

}  // namespace zov
