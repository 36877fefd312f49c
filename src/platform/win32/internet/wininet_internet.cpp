#include "platform/win32/internet/wininet_internet.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/body_reader.h"
#include "platform/http_head.h"
#include "platform/utf8.h"
#include "platform/win32/internet/extra_ca_trust.h"

namespace zov {

namespace {

using http::HandleBase;
using http::RequestState;
using http::SameName;
using http::Timeouts;

constexpr int kMaxRedirects = 10;
// How much earlier than asked a system timer may fire.
constexpr int64_t kTimerSlackMs = 50;

std::wstring Wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string Narrow(std::wstring_view s) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// The error of the last failed call, never 0 for a call that failed.
int LastError(int otherwise = inet::kErrConnectionAborted) {
  DWORD e = GetLastError();
  return e != 0 ? static_cast<int>(e) : otherwise;
}

// A WinINet handle that closes itself; a child keeps its parent open, as the port promises
// that a child may outlive its parent (closing a WinINet parent would close its children).
class Node {
 public:
  Node(HINTERNET h, std::shared_ptr<Node> parent) : h_(h), parent_(std::move(parent)) {}
  ~Node() {
    if (h_) InternetCloseHandle(h_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  HINTERNET Get() const { return h_; }

 private:
  HINTERNET h_;
  std::shared_ptr<Node> parent_;
};

std::shared_ptr<Node> Wrap(HINTERNET h, std::shared_ptr<Node> parent) {
  return h ? std::make_shared<Node>(h, std::move(parent)) : nullptr;
}

// WinINet takes the time-outs on each request handle.
void ApplyTimeouts(const Timeouts& t, HINTERNET h) {
  DWORD v = t.connect;
  InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &v, sizeof v);
  v = t.send;
  InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &v, sizeof v);
  v = t.receive;
  InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &v, sizeof v);
}

// What a session's handles share: its handle, and the extra authorities of its settings.
struct Shared {
  std::shared_ptr<Node> session;
  std::string extraCaFile;
  // The proxy the session's requests go through ("" for none), as its settings name it.
  std::string proxy;
  // Read on first need; loadState 0 not yet, 1 loaded, -1 unreadable.
  int loadState = 0;
  ExtraCaTrust trust;
  // "host:port" of the servers found under no system root, which go straight to the check of
  // the extra authorities.
  std::set<std::string> notSystemTrusted;
  // Requests of one session may run on several threads.
  std::mutex mutex;

  // The authorities of the extra CA file, or nullptr when there is no such file or it cannot
  // be read.
  const ExtraCaTrust* Trust() {
    if (extraCaFile.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (loadState == 0) loadState = trust.Load(extraCaFile) ? 1 : -1;
    return loadState == 1 ? &trust : nullptr;
  }
  bool NotSystemTrusted(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex);
    return notSystemTrusted.count(server) > 0;
  }
  void MarkNotSystemTrusted(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex);
    notSystemTrusted.insert(server);
  }
};

// Servers whose chain failed the check of an extra CA file, for the whole process: WinINet
// remembers a server whose certificate errors were let pass once and would send a later
// request to it before the adapter could look at the chain again.
class RefusedServers {
 public:
  static bool Has(const std::string& key) {
    std::lock_guard<std::mutex> lock(Mutex());
    return Keys().count(key) > 0;
  }
  static void Add(const std::string& key) {
    std::lock_guard<std::mutex> lock(Mutex());
    Keys().insert(key);
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<std::string>& Keys() {
    static std::set<std::string> keys;
    return keys;
  }
};

// Where a request goes.
struct Target {
  bool secure = true;
  std::string host;
  int port = inet::kDefaultHttpsPort;
  std::string object = "/";
};

// Splits an absolute http or https URL; false for anything else.
bool CrackUrl(const std::string& url, Target& out) {
  std::wstring wide = Wide(url);
  wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = INTERNET_MAX_HOST_NAME_LENGTH;
  parts.dwUrlPathLength = 1;  // pointers into `wide`
  parts.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) return false;
  if (parts.dwHostNameLength == 0) return false;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host = Narrow(std::wstring_view(host, parts.dwHostNameLength));
  out.port = parts.nPort;
  std::wstring object;
  if (parts.lpszUrlPath) object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  out.object = object.empty() ? "/" : Narrow(object);
  return true;
}

std::string UrlOf(const Target& t) {
  return std::string(t.secure ? "https://" : "http://") + t.host + ":" + std::to_string(t.port) +
         t.object;
}

// A connection that failed after the whole receive time-out of waiting is the time-out (Wine
// reports the connection as aborted then).
int TimeoutOr(int error, std::chrono::steady_clock::time_point asked, uint32_t receiveMs) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - asked)
                          .count();
  if (error == inet::kErrConnectionAborted && receiveMs > 0 &&
      waited + kTimerSlackMs >= static_cast<int64_t>(receiveMs))
    return inet::kErrTimeout;
  return error;
}

// One read of WinINet for the body reader. A synchronous InternetReadFile returns only once the
// whole size asked for came, so it is asked for no more than WinINet already holds;
// InternetQueryDataAvailable waits only while it holds nothing.
BodyReader::Source WinInetBody(std::shared_ptr<Node> request, uint32_t receiveMs) {
  return [request = std::move(request), receiveMs](char* out, size_t size, size_t& got) {
    got = 0;
    DWORD available = 0;
    const auto asked = std::chrono::steady_clock::now();
    if (!InternetQueryDataAvailable(request->Get(), &available, 0, 0))
      return TimeoutOr(LastError(), asked, receiveMs);
    if (available == 0) return 0;  // the end
    DWORD read = 0;
    if (!InternetReadFile(request->Get(), out,
                          static_cast<DWORD>(std::min<size_t>(available, size)), &read))
      return TimeoutOr(LastError(), asked, receiveMs);
    got = read;
    return 0;
  };
}

class WinInetRequest : public http::RequestBase {
 public:
  WinInetRequest(std::shared_ptr<Shared> shared, std::shared_ptr<Node> connection,
                 const Timeouts& t, Target target, std::string verb, uint32_t flags, bool follow)
      : RequestBase(t),
        shared_(std::move(shared)),
        connection_(std::move(connection)),
        target_(std::move(target)),
        verb_(std::move(verb)),
        flags_(flags),
        follow_(follow) {}

  ~WinInetRequest() override {
    if (reader_) reader_->Stop();
  }

  bool Send(std::string_view body) override {
    ClearError();
    if (state_ != RequestState::Fresh) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    http::RateFloor::Waiting waiting(floor_);
    for (int redirects = 0;; ++redirects) {
      if (!SendOnce(body)) {
        state_ = RequestState::Failed;
        return false;
      }
      std::string location;
      const int status = head_.StatusCode();
      const bool redirect =
          follow_ && status >= 300 && status < 400 && head_.Header("Location", location);
      if (!redirect) break;
      if (redirects == kMaxRedirects) return Fail(inet::kErrInvalidServerResponse);
      Target next;
      if (!Resolve(location, next)) return Fail(inet::kErrInvalidUrl);
      // A secure request never continues in the clear.
      if (target_.secure && !next.secure) return Fail(inet::kErrHttpsToHttpOnRedirect);
      if (next.host != target_.host || next.port != target_.port || next.secure != target_.secure)
        connection_.reset();
      target_ = std::move(next);
      request_.reset();
    }
    state_ = RequestState::Body;
    if (verb_ != "HEAD") reader_ = BodyReader::Start(WinInetBody(request_, timeouts_.receive));
    return true;
  }

  bool Read(void* buffer, size_t size, size_t& read) override {
    ClearError();
    read = 0;
    if (state_ == RequestState::Failed) {
      SetError(failure_ ? failure_ : inet::kErrConnectionAborted);
      return false;
    }
    if (state_ == RequestState::Done) return true;
    if (state_ != RequestState::Body) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    if (size == 0) return true;  // nothing asked is not the end
    if (!reader_) {
      state_ = RequestState::Done;  // a HEAD has no body
      return true;
    }
    auto* out = static_cast<char*>(buffer);
    http::RateFloor::Waiting waiting(floor_);
    const auto since = Clock::now();
    bool ended = false;
    int error = 0;
    for (;;) {
      if (!floor_.Above(timeouts_)) return ReadFailed(inet::kErrTimeout, read);
      // Waits in steps, so the rate floor is looked at between arrivals rather than after a
      // whole buffer that may take forever. Bytes that arrived go to the caller once the server
      // pauses: a download that is stopped then keeps them.
      const BodyReader::Taken taken = reader_->Take(out + read, size - read, read > 0, since, 200);
      read += taken.bytes;
      floor_.Arrived(taken.bytes);
      bodyRead_ += taken.bytes;
      ended = taken.ended;
      error = taken.error;
      if (read == size || ended || error != 0 || taken.paused) break;
    }
    if (error != 0) return ReadFailed(error, read);
    if (read == 0 && ended) {
      // The end: a body shorter than it announced was cut off.
      if (contentLength_ >= 0 && bodyRead_ < static_cast<uint64_t>(contentLength_))
        return ReadFailed(inet::kErrConnectionAborted, 0);
      state_ = RequestState::Done;
    }
    return true;
  }

 protected:
  // Any other level as WinINet answers it.
  bool QueryOther(int level, std::string& out) override {
    std::wstring value;
    if (!request_ || !SystemQuery(static_cast<DWORD>(level), value)) {
      if (ErrorCode() == 0) SetError(inet::kErrHeaderNotFound);
      return false;
    }
    out = Narrow(value);
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;

  bool Fail(int error, std::string_view text = {}) {
    SetError(error, text);
    state_ = RequestState::Failed;
    failure_ = error;
    request_.reset();
    return false;
  }

  // The bytes that did arrive are handed over; the failure shows on the next read.
  bool ReadFailed(int error, size_t read) {
    failure_ = error;
    state_ = RequestState::Failed;
    if (reader_) reader_->Stop();
    if (read > 0) return true;
    SetError(error);
    return false;
  }

  bool Resolve(const std::string& location, Target& next) const {
    std::wstring base = Wide(UrlOf(target_));
    std::wstring relative = Wide(location);
    DWORD size = 0;
    InternetCombineUrlW(base.c_str(), relative.c_str(), nullptr, &size, ICU_NO_ENCODE);
    if (size == 0 || size > 65536) return false;
    std::wstring combined(size + 1, L'\0');
    if (!InternetCombineUrlW(base.c_str(), relative.c_str(), combined.data(), &size, ICU_NO_ENCODE))
      return false;
    combined.resize(size);
    return CrackUrl(Narrow(combined), next);
  }

  // One request and its reply's header block, no redirect followed.
  bool SendOnce(std::string_view body) {
    if (!connection_) {
      connection_ = Wrap(InternetConnectW(shared_->session->Get(), Wide(target_.host).c_str(),
                                          static_cast<INTERNET_PORT>(target_.port), nullptr,
                                          nullptr, INTERNET_SERVICE_HTTP, 0, 0),
                         shared_->session);
      if (!connection_) return Fail(LastError(inet::kErrCannotConnect));
    }
    const ExtraCaTrust* extra = target_.secure ? shared_->Trust() : nullptr;
    if (target_.secure && !shared_->extraCaFile.empty() && !extra)
      return Fail(inet::kErrInvalidCa);  // the file the settings name cannot be read
    const std::string server = target_.host + ":" + std::to_string(target_.port);
    const std::string refusal = shared_->extraCaFile + "|" + server;
    if (extra && RefusedServers::Has(refusal)) return Fail(inet::kErrInvalidCa);
    const bool known = extra && shared_->NotSystemTrusted(server);
    // With extra authorities even a request WinINet let through is checked: it may have gone
    // out on a kept connection of a relaxed one.
    int error = known ? inet::kErrInvalidCa : Exchange(body, 0, extra);
    if (error != 0 && extra && IsTrustError(error)) {
      shared_->MarkNotSystemTrusted(server);
      // Not under a system root: before anything of the request goes out, a bare request
      // shows the server's chain, which must lead to one of the extra authorities.
      error = Exchange({}, SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION, extra,
                       true);
      if (error == 0)
        error = Exchange(body, SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION,
                         extra);
    }
    if (error != 0) return Fail(error);
    return ReadReplyHead();
  }

  static bool IsTrustError(int error) {
    // WinINet reports a root it does not know as 12045; Wine reports the revocation check
    // that could not run for it (12057) first.
    return error == inet::kErrInvalidCa || error == ERROR_INTERNET_SEC_CERT_REV_FAILED ||
           error == ERROR_INTERNET_SEC_INVALID_CERT;
  }

  // Opens the request handle and sends. With `relaxed` security flags WinINet leaves the
  // chain to `extra`, which checks it once the connection stands. `probe`: a HEAD of the root
  // that carries none of the request's headers or body. 0 or the error.
  int Exchange(std::string_view body, DWORD relaxed, const ExtraCaTrust* extra = nullptr,
               bool probe = false) {
    DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;
    // Certificate checks are never switched off by the caller's flags.
    flags |= flags_ & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                       INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE);
    if (target_.secure) flags |= INTERNET_FLAG_SECURE;
    const std::wstring verb = Wide(probe ? "HEAD" : verb_);
    const std::wstring object = Wide(probe ? "/" : target_.object);
    request_ = Wrap(HttpOpenRequestW(connection_->Get(), verb.c_str(), object.c_str(), L"HTTP/1.1",
                                     nullptr, nullptr, flags, 0),
                    connection_);
    if (!request_) return LastError();
    ApplyTimeouts(timeouts_, request_->Get());
    if (relaxed) {
      DWORD security = 0;
      DWORD length = sizeof security;
      InternetQueryOptionW(request_->Get(), INTERNET_OPTION_SECURITY_FLAGS, &security, &length);
      security |= relaxed;
      if (!InternetSetOptionW(request_->Get(), INTERNET_OPTION_SECURITY_FLAGS, &security,
                              sizeof security))
        return LastError();
    }
    if (!probe && !AddSystemHeaders()) return LastError();
    if (relaxed) {
      // A connection WinINet did not vouch for is never kept for a later request, which would
      // go out on it unchecked.
      static constexpr wchar_t kClose[] = L"Connection: close\r\n";
      if (!HttpAddRequestHeadersW(request_->Get(), kClose, static_cast<DWORD>(wcslen(kClose)),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
        return LastError();
    }
    const auto asked = Clock::now();
    const BOOL sent = HttpSendRequestW(request_->Get(), nullptr, 0,
                                       body.empty() ? nullptr : const_cast<char*>(body.data()),
                                       static_cast<DWORD>(body.size()));
    if (!sent) return TimeoutOr(LastError(), asked, timeouts_.receive);
    if (extra) {
      // The chain of the connection that carried this request, whichever it was.
      PCCERT_CHAIN_CONTEXT chain = nullptr;
      DWORD length = sizeof chain;
      if (!InternetQueryOptionW(request_->Get(), INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain,
                                &length) ||
          !chain)
        return inet::kErrInvalidCa;
      const int verdict = extra->Check(chain, Wide(target_.host));
      CertFreeCertificateChain(chain);
      if (verdict != 0) {
        RefusedServers::Add(shared_->extraCaFile + "|" + target_.host + ":" +
                            std::to_string(target_.port));
        return verdict;
      }
    }
    return 0;
  }

  // The header lines, each name's first line replacing what WinINet put there itself.
  bool AddSystemHeaders() {
    std::vector<std::string> seen;
    for (const auto& h : requestHeaders_.Lines()) {
      const bool first = std::none_of(seen.begin(), seen.end(),
                                      [&](const std::string& s) { return SameName(s, h.first); });
      if (first) seen.push_back(h.first);
      const std::wstring line = Wide(h.first + ":" + h.second + "\r\n");
      const DWORD mode =
          first ? (HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE) : HTTP_ADDREQ_FLAG_ADD;
      if (!HttpAddRequestHeadersW(request_->Get(), line.c_str(), static_cast<DWORD>(line.size()),
                                  mode))
        return false;
    }
    return true;
  }

  bool SystemQuery(DWORD level, std::wstring& out) {
    DWORD bytes = 0;
    HttpQueryInfoW(request_->Get(), level, nullptr, &bytes, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) {
      SetError(LastError(inet::kErrHeaderNotFound));
      return false;
    }
    out.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!HttpQueryInfoW(request_->Get(), level, out.data(), &bytes, nullptr)) {
      SetError(LastError(inet::kErrHeaderNotFound));
      return false;
    }
    out.resize(bytes / sizeof(wchar_t));
    return true;
  }

  // The status and the header block of the reply in hand.
  bool ReadReplyHead() {
    std::wstring raw;
    if (!SystemQuery(HTTP_QUERY_RAW_HEADERS_CRLF, raw))
      return Fail(inet::kErrInvalidServerResponse);
    const std::string block = Narrow(raw);
    floor_.Arrived(block.size());
    head_.Clear();
    if (!head_.Parse(block) || head_.StatusCode() < 200)
      return Fail(inet::kErrInvalidServerResponse);
    // Only a proxy asks for its own credentials: the reply is its refusal to carry the request,
    // not the server's answer.
    if (head_.StatusCode() == 407 && !shared_->proxy.empty())
      return Fail(inet::kErrCannotConnect, http::ProxyRefusal(shared_->proxy, 407));
    contentLength_ = verb_ == "HEAD" ? -1 : head_.ContentLength();
    bodyRead_ = 0;
    ClearError();
    return true;
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Node> connection_;
  std::shared_ptr<Node> request_;
  Target target_;
  std::string verb_;
  uint32_t flags_;
  bool follow_;

  int failure_ = 0;
  int64_t contentLength_ = -1;
  uint64_t bodyRead_ = 0;
  std::shared_ptr<BodyReader> reader_;
  http::RateFloor floor_;
};

class WinInetConnection : public HandleBase<InternetConnection> {
 public:
  WinInetConnection(std::shared_ptr<Shared> shared, std::shared_ptr<Node> node, const Timeouts& t,
                    std::string server, int port)
      : HandleBase(t),
        shared_(std::move(shared)),
        node_(std::move(node)),
        server_(std::move(server)),
        port_(port) {}

  std::unique_ptr<InternetRequest> OpenRequest(std::string_view verb, std::string_view objectName,
                                               std::string_view, std::string_view referrer,
                                               const std::vector<std::string>& acceptTypes,
                                               uint32_t flags) override {
    ClearError();
    Target target;
    target.secure = (flags & inet::kFlagSecure) != 0;
    target.host = server_;
    target.port = port_;
    target.object = (objectName.empty() || objectName.front() != '/') ? "/" : "";
    target.object += objectName;
    std::string method = verb.empty() ? std::string("GET") : std::string(verb);
    bool follow = (flags & inet::kFlagNoAutoRedirect) == 0 && (method == "GET" || method == "HEAD");
    auto request = std::make_unique<WinInetRequest>(shared_, node_, timeouts_, std::move(target),
                                                    std::move(method), flags, follow);
    request->AddAcceptAndReferrer(referrer, acceptTypes);
    return request;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Node> node_;
  std::string server_;
  int port_;
};

class WinInetSession : public HandleBase<InternetSession> {
 public:
  explicit WinInetSession(std::shared_ptr<Shared> shared)
      : HandleBase(Timeouts{}), shared_(std::move(shared)) {}

  std::unique_ptr<InternetConnection> Connect(std::string_view server, int port, std::string_view,
                                              std::string_view) override {
    ClearError();
    if (server.empty() || port <= 0 || port > 65535) {
      SetError(inet::kErrInvalidUrl);
      return nullptr;
    }
    // Nothing goes over the network yet: WinINet connects when a request is sent.
    auto node = Wrap(InternetConnectW(shared_->session->Get(), Wide(server).c_str(),
                                      static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0),
                     shared_->session);
    if (!node) {
      SetError(LastError(inet::kErrInvalidUrl));
      return nullptr;
    }
    return std::make_unique<WinInetConnection>(shared_, std::move(node), timeouts_,
                                               std::string(server), port);
  }

  std::unique_ptr<InternetRequest> OpenUrl(std::string_view url, std::string_view headers,
                                           uint32_t flags) override {
    ClearError();
    Target target;
    if (!CrackUrl(std::string(url), target)) {
      SetError(inet::kErrInvalidUrl);
      return nullptr;
    }
    auto request =
        std::make_unique<WinInetRequest>(shared_, nullptr, timeouts_, std::move(target), "GET",
                                         flags, (flags & inet::kFlagNoAutoRedirect) == 0);
    // A later line replaces an earlier one of the same name: a field such as "Authorization"
    // may appear once in a request.
    if (!headers.empty()) request->AddHeaders(headers, inet::kAddReqAdd | inet::kAddReqReplace);
    if (!request->Send({})) {
      SetError(request->ErrorCode(), request->ErrorText());
      return nullptr;
    }
    return request;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The proxy a session's requests go through, as WinINet took it from the settings; "" when
// they go straight to the server.
std::string SessionProxy(HINTERNET session) {
  DWORD size = 0;
  InternetQueryOptionW(session, INTERNET_OPTION_PROXY, nullptr, &size);
  if (size < sizeof(INTERNET_PROXY_INFO) || size > 65536) return {};
  std::vector<unsigned char> data(size);
  if (!InternetQueryOptionW(session, INTERNET_OPTION_PROXY, data.data(), &size)) return {};
  const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(data.data());
  if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || info->lpszProxy == nullptr) return {};
  // The wide form of the call answers with wide text.
  return Narrow(reinterpret_cast<const wchar_t*>(info->lpszProxy));
}

}  // namespace

std::unique_ptr<InternetSession> WinInetInternet::Open(const InternetOpenParams& params) {
  ClearError();
  DWORD access = 0;
  switch (params.accessType) {
    case inet::kAccessPreconfig:
      access = INTERNET_OPEN_TYPE_PRECONFIG;  // the system's proxy settings
      break;
    case inet::kAccessDirect:
      access = INTERNET_OPEN_TYPE_DIRECT;
      break;
    case inet::kAccessProxy:
      access = INTERNET_OPEN_TYPE_PROXY;
      break;
    default:
      SetError(win32::kInvalidParameter);
      return nullptr;
  }
  const std::wstring agent = Wide(params.agent);
  const std::wstring proxy = Wide(params.proxy);
  const std::wstring bypass = Wide(params.bypass);
  const bool named = access == INTERNET_OPEN_TYPE_PROXY;
  HINTERNET h = InternetOpenW(agent.c_str(), access, named ? proxy.c_str() : nullptr,
                              named && !bypass.empty() ? bypass.c_str() : nullptr, 0);
  if (!h) {
    SetError(LastError(win32::kInvalidParameter));
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->session = Wrap(h, nullptr);
  shared->extraCaFile = params.extraCaFile;
  shared->proxy = SessionProxy(h);
  return std::make_unique<WinInetSession>(std::move(shared));
}

}  // namespace zov
