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

#include "platform/utf8.h"
#include "platform/win32/internet/extra_ca_trust.h"

namespace zov {

namespace {

// Defaults of a handle that nobody gave time-outs.
constexpr uint32_t kDefaultConnectTimeout = 60000;
constexpr uint32_t kDefaultTransferTimeout = 30000;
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

char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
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

struct Timeouts {
  uint32_t connect = kDefaultConnectTimeout;
  uint32_t send = kDefaultTransferTimeout;
  uint32_t receive = kDefaultTransferTimeout;
  uint32_t rateFloor = 0;  // bytes per second; 0: no floor
  uint32_t ratePeriod = 30000;

  const uint32_t* Field(int option) const { return const_cast<Timeouts*>(this)->Field(option); }
  uint32_t* Field(int option) {
    switch (option) {
      case inet::kOptionRateFloor:
        return &rateFloor;
      case inet::kOptionRatePeriod:
        return &ratePeriod;
      case inet::kOptionConnectTimeout:
        return &connect;
      case inet::kOptionSendTimeout:
        return &send;
      case inet::kOptionReceiveTimeout:
        return &receive;
      default:
        return nullptr;
    }
  }
  // WinINet takes the time-outs on each request handle.
  void Apply(HINTERNET h) const {
    DWORD v = connect;
    InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &v, sizeof v);
    v = send;
    InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &v, sizeof v);
    v = receive;
    InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &v, sizeof v);
  }
};

// What a session's handles share: its handle, and the extra authorities of its settings.
struct Shared {
  std::shared_ptr<Node> session;
  std::string extraCaFile;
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

template <class Base>
class HandleBase : public Base {
 public:
  explicit HandleBase(const Timeouts& t) : timeouts_(t) {}
  bool SetOption(int option, uint32_t value) override {
    this->ClearError();
    uint32_t* field = timeouts_.Field(option);
    if (!field) {
      this->SetError(inet::kErrInvalidOption);
      return false;
    }
    *field = value;
    return true;
  }
  uint32_t GetOption(int option) const override {
    const uint32_t* field = timeouts_.Field(option);
    return field ? *field : 0;
  }

 protected:
  Timeouts timeouts_;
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

class WinInetRequest : public HandleBase<InternetRequest> {
 public:
  WinInetRequest(std::shared_ptr<Shared> shared, std::shared_ptr<Node> connection,
                 const Timeouts& t, Target target, std::string verb, uint32_t flags, bool follow)
      : HandleBase(t),
        shared_(std::move(shared)),
        connection_(std::move(connection)),
        target_(std::move(target)),
        verb_(std::move(verb)),
        flags_(flags),
        follow_(follow) {}

  bool AddHeaders(std::string_view lines, uint32_t flags) override {
    ClearError();
    if (state_ != State::Fresh) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    const bool replace = (flags & inet::kAddReqReplace) != 0;
    const bool add = (flags & inet::kAddReqAdd) != 0 || !replace;
    size_t pos = 0;
    while (pos < lines.size()) {
      size_t end = lines.find('\n', pos);
      if (end == std::string_view::npos) end = lines.size();
      std::string_view line = lines.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t colon = line.find(':');
      if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
      std::string name(TrimBlanks(line.substr(0, colon)));
      std::string value(line.substr(colon + 1));
      // A line break inside a value would start a header of the caller's choosing.
      if (value.find('\r') != std::string::npos) continue;
      if (replace) {
        auto it = std::find_if(headers_.begin(), headers_.end(),
                               [&](const auto& h) { return SameName(h.first, name); });
        if (it != headers_.end()) {
          if (TrimBlanks(value).empty())
            headers_.erase(it);
          else
            it->second = value;
          continue;
        }
      }
      if (add && !TrimBlanks(value).empty()) headers_.emplace_back(name, value);
    }
    return true;
  }

  bool Send(std::string_view body) override {
    ClearError();
    if (state_ != State::Fresh) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    Waiting waiting(*this);
    for (int redirects = 0;; ++redirects) {
      if (!SendOnce(body)) {
        state_ = State::Failed;
        return false;
      }
      std::string location;
      const bool redirect =
          follow_ && statusCode_ >= 300 && statusCode_ < 400 && QueryHeader("Location", location);
      ClearError();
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
    state_ = State::Body;
    return true;
  }

  bool QueryInfo(int level, std::string& out) override {
    ClearError();
    out.clear();
    if (level == (inet::kQueryFlagRequestHeaders | inet::kQueryRawHeadersCrlf)) {
      for (const auto& h : headers_) out += h.first + ":" + h.second + "\r\n";
      return true;
    }
    if (state_ != State::Body && state_ != State::Done) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    switch (level) {
      case inet::kQueryStatusCode:
        out = std::to_string(statusCode_);
        return true;
      case inet::kQueryStatusText:
        out = statusText_;
        return true;
      case inet::kQueryRawHeadersCrlf:
        out = rawHeaders_;
        return true;
      case inet::kQueryContentLength:
        return QueryHeader("Content-Length", out);
      case inet::kQueryServer:
        return QueryHeader("Server", out);
      default:
        break;
    }
    // Any other level as WinINet answers it.
    std::wstring value;
    if (!SystemQuery(static_cast<DWORD>(level), value)) return false;
    out = Narrow(value);
    return true;
  }

  bool QueryHeader(std::string_view name, std::string& out) override {
    ClearError();
    out.clear();
    for (const auto& h : replyHeaders_) {
      if (SameName(h.first, name)) {
        out = h.second;
        return true;
      }
    }
    SetError(inet::kErrHeaderNotFound);
    return false;
  }

  bool Read(void* buffer, size_t size, size_t& read) override {
    ClearError();
    read = 0;
    if (state_ == State::Failed) {
      SetError(failure_ ? failure_ : inet::kErrConnectionAborted);
      return false;
    }
    if (state_ == State::Done) return true;
    if (state_ != State::Body) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    if (size == 0) return true;  // nothing asked is not the end
    auto* out = static_cast<char*>(buffer);
    Waiting waiting(*this);
    while (read < size) {
      if (!AboveRateFloor()) return ReadFailed(inet::kErrTimeout, read);
      // Ask for what has arrived, so the rate floor is looked at between arrivals rather than
      // after a whole buffer that may take forever.
      DWORD available = 0;
      const auto asked = Clock::now();
      if (!InternetQueryDataAvailable(request_->Get(), &available, 0, 0))
        return ReadFailed(TimeoutOr(LastError(), asked), read);
      if (available == 0) break;
      const DWORD want =
          static_cast<DWORD>(std::min<size_t>({size - read, available, size_t{1} << 30}));
      DWORD got = 0;
      if (!InternetReadFile(request_->Get(), out + read, want, &got))
        return ReadFailed(TimeoutOr(LastError(), asked), read);
      if (got == 0) break;
      read += got;
      arrived_ += got;
      bodyRead_ += got;
    }
    if (read == 0) {
      // The end: a body shorter than it announced was cut off.
      if (contentLength_ >= 0 && bodyRead_ < static_cast<uint64_t>(contentLength_))
        return ReadFailed(inet::kErrConnectionAborted, 0);
      state_ = State::Done;
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Fresh, Body, Done, Failed };

  // Counts the time a caller waits for this reply, for the rate floor.
  class Waiting {
   public:
    explicit Waiting(WinInetRequest& r) : r_(r) { r_.waitFrom_ = Clock::now(); }
    ~Waiting() { r_.waitedMs_ = r_.WaitedMs(); }

   private:
    WinInetRequest& r_;
  };
  int64_t WaitedMs() const {
    return waitedMs_ +
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitFrom_).count();
  }
  // False when the bytes of the last period of waiting stayed below the floor.
  bool AboveRateFloor() {
    if (timeouts_.rateFloor == 0 || timeouts_.ratePeriod == 0) return true;
    const int64_t waited = WaitedMs();
    const int64_t span = waited - floorFromMs_;
    if (span < static_cast<int64_t>(timeouts_.ratePeriod)) return true;
    const uint64_t got = arrived_ - floorFromBytes_;
    if (got * 1000 < static_cast<uint64_t>(timeouts_.rateFloor) * static_cast<uint64_t>(span))
      return false;
    floorFromMs_ = waited;
    floorFromBytes_ = arrived_;
    return true;
  }

  // A connection that failed after the whole receive time-out of waiting is the time-out
  // (Wine reports the connection as aborted then).
  int TimeoutOr(int error, Clock::time_point asked) const {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    if (error == inet::kErrConnectionAborted && timeouts_.receive > 0 &&
        waited + kTimerSlackMs >= static_cast<int64_t>(timeouts_.receive))
      return inet::kErrTimeout;
    return error;
  }

  bool Fail(int error) {
    SetError(error);
    state_ = State::Failed;
    failure_ = error;
    request_.reset();
    return false;
  }

  // The bytes that did arrive are handed over; the failure shows on the next read.
  bool ReadFailed(int error, size_t read) {
    failure_ = error;
    state_ = State::Failed;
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
    timeouts_.Apply(request_->Get());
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
    if (!sent) return TimeoutOr(LastError(), asked);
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
    for (const auto& h : headers_) {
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
    rawHeaders_ = Narrow(raw);
    arrived_ += rawHeaders_.size();
    replyHeaders_.clear();
    statusCode_ = 0;
    statusText_.clear();
    size_t pos = 0;
    bool first = true;
    while (pos < rawHeaders_.size()) {
      size_t end = rawHeaders_.find('\n', pos);
      if (end == std::string::npos) end = rawHeaders_.size();
      std::string_view line = TrimBlanks(std::string_view(rawHeaders_).substr(pos, end - pos));
      pos = end + 1;
      if (first) {
        first = false;
        // "HTTP/1.1 200 OK": three digits exactly; anything longer is no status code at all.
        size_t sp = line.find(' ');
        if (line.rfind("HTTP/", 0) != 0 || sp == std::string_view::npos)
          return Fail(inet::kErrInvalidServerResponse);
        std::string_view rest = line.substr(sp + 1);
        int code = 0;
        size_t i = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 4)
          code = code * 10 + (rest[i++] - '0');
        if (i != 3 || (i < rest.size() && rest[i] != ' '))
          return Fail(inet::kErrInvalidServerResponse);
        statusCode_ = code;
        statusText_ = std::string(TrimBlanks(rest.substr(i)));
        continue;
      }
      size_t colon = line.find(':');
      if (line.empty() || colon == std::string_view::npos) continue;
      replyHeaders_.emplace_back(std::string(TrimBlanks(line.substr(0, colon))),
                                 std::string(TrimBlanks(line.substr(colon + 1))));
    }
    if (statusCode_ < 200) return Fail(inet::kErrInvalidServerResponse);
    contentLength_ = -1;
    bodyRead_ = 0;
    std::string length;
    bool chunked = false;
    for (const auto& h : replyHeaders_)
      if (SameName(h.first, "Transfer-Encoding") && h.second.find("chunked") != std::string::npos)
        chunked = true;
    if (!chunked && verb_ != "HEAD" && QueryHeader("Content-Length", length)) {
      int64_t n = 0;
      bool digits = !length.empty() && length.size() <= 18;
      for (char c : length) digits = digits && c >= '0' && c <= '9';
      if (digits) {
        for (char c : length) n = n * 10 + (c - '0');
        contentLength_ = n;
      }
    }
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
  std::vector<std::pair<std::string, std::string>> headers_;

  State state_ = State::Fresh;
  int failure_ = 0;
  int statusCode_ = 0;
  std::string statusText_;
  std::string rawHeaders_;
  std::vector<std::pair<std::string, std::string>> replyHeaders_;
  int64_t contentLength_ = -1;
  uint64_t bodyRead_ = 0;

  // The rate floor: bytes of the reply so far, time waited for it, and where the current
  // period began.
  uint64_t arrived_ = 0;
  int64_t waitedMs_ = 0;
  Clock::time_point waitFrom_ = Clock::now();
  int64_t floorFromMs_ = 0;
  uint64_t floorFromBytes_ = 0;
};

std::string AcceptAndReferrer(std::string_view referrer, const std::vector<std::string>& types) {
  std::string lines;
  if (!types.empty()) {
    lines = "Accept: ";
    for (size_t i = 0; i < types.size(); ++i) {
      if (i > 0) lines += ", ";
      lines += types[i];
    }
    lines += "\r\n";
  }
  if (!referrer.empty()) lines += "Referer: " + std::string(referrer) + "\r\n";
  return lines;
}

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
    std::string initial = AcceptAndReferrer(referrer, acceptTypes);
    if (!initial.empty()) request->AddHeaders(initial, inet::kAddReqAdd);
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
      SetError(request->ErrorCode());
      return nullptr;
    }
    return request;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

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
  return std::make_unique<WinInetSession>(std::move(shared));
}

}  // namespace zov
