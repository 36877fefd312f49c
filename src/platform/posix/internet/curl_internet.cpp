#include "platform/posix/internet/curl_internet.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zov {

namespace {

// Bytes the adapter holds back for the next Read when the caller asked for less than arrived;
// once more is waiting the transfer is paused, so memory does not grow with the body.
constexpr size_t kPendingLimit = 256 * 1024;
// A read hands over what arrived when nothing more came for this long.
constexpr std::chrono::milliseconds kHandOverAfter{250};
// Defaults of a handle that nobody gave time-outs.
constexpr uint32_t kDefaultConnectTimeout = 60000;
constexpr uint32_t kDefaultTransferTimeout = 30000;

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

int MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return inet::kErrNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return inet::kErrCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return inet::kErrTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return inet::kErrInvalidCa;
    case CURLE_SSL_CONNECT_ERROR:
      return inet::kErrSecureFailure;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return inet::kErrInvalidUrl;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
      return inet::kErrInvalidServerResponse;
    case CURLE_SEND_ERROR:
      return inet::kErrConnectionReset;
    case CURLE_ABORTED_BY_CALLBACK:
      return inet::kErrOperationCancelled;
    default:
      return inet::kErrConnectionAborted;
  }
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Timeouts {
  uint32_t connect = kDefaultConnectTimeout;
  uint32_t send = kDefaultTransferTimeout;
  uint32_t receive = kDefaultTransferTimeout;
  uint32_t rateFloor = 0;  // bytes per second; 0: no floor
  uint32_t ratePeriod = 30000;

  bool Set(int option, uint32_t value) {
    switch (option) {
      case inet::kOptionRateFloor:
        rateFloor = value;
        return true;
      case inet::kOptionRatePeriod:
        ratePeriod = value;
        return true;
      case inet::kOptionConnectTimeout:
        connect = value;
        return true;
      case inet::kOptionSendTimeout:
        send = value;
        return true;
      case inet::kOptionReceiveTimeout:
        receive = value;
        return true;
      default:
        return false;
    }
  }
  uint32_t Get(int option) const {
    switch (option) {
      case inet::kOptionRateFloor:
        return rateFloor;
      case inet::kOptionRatePeriod:
        return ratePeriod;
      case inet::kOptionConnectTimeout:
        return connect;
      case inet::kOptionSendTimeout:
        return send;
      case inet::kOptionReceiveTimeout:
        return receive;
      default:
        return 0;
    }
  }
};

struct SessionConfig {
  InternetOpenParams params;
};

// The common part of every handle: its time-outs.
template <class Base>
class HandleBase : public Base {
 public:
  explicit HandleBase(const Timeouts& t) : timeouts_(t) {}
  bool SetOption(int option, uint32_t value) override {
    this->ClearError();
    if (!timeouts_.Set(option, value)) {
      this->SetError(inet::kErrInvalidOption);
      return false;
    }
    return true;
  }
  uint32_t GetOption(int option) const override { return timeouts_.Get(option); }

 protected:
  Timeouts timeouts_;
};

// The system's CA certificates, decoded once for the process: OpenSSL takes longer to decode the
// bundle than a whole TLS handshake on a fast link, and every file the setup fetches opens two
// connections. Each connection still gets a store of its own (certificates are shared by
// reference), with the extra CA file of its session read afresh.
class SystemCaStore {
 public:
  static SystemCaStore& Get() {
    static SystemCaStore instance;
    return instance;
  }
  // A new store with the system certificates, the system folder lookup and `extraFile` (when
  // not empty); nullptr when a file cannot be read.
  X509_STORE* NewStore(const std::string& extraFile) {
    std::call_once(once_, [this] { Load(); });
    if (!loaded_) return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    bool ok = true;
    for (X509* cert : certs_) ok = ok && X509_STORE_add_cert(store, cert) == 1;
    if (ok && !dir_.empty()) ok = X509_STORE_load_path(store, dir_.c_str()) == 1;
    if (ok && !extraFile.empty()) ok = X509_STORE_load_file(store, extraFile.c_str()) == 1;
    if (!ok) {
      X509_STORE_free(store);
      return nullptr;
    }
    return store;
  }

 private:
  void Load() {
    // libcurl's own defaults: the bundle and folder it would have read for each connection.
    CURL* probe = curl_easy_init();
    if (!probe) return;
    char* file = nullptr;
    char* dir = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir);
    if (dir) dir_ = dir;
    std::string path = file ? file : "";
    curl_easy_cleanup(probe);
    X509_STORE* all = X509_STORE_new();
    if (!all) return;
    if (path.empty() || X509_STORE_load_file(all, path.c_str()) == 1) {
      STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(all);
      for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (cert && X509_up_ref(cert) == 1) certs_.push_back(cert);
      }
      loaded_ = true;
    }
    X509_STORE_free(all);
  }
  ~SystemCaStore() {
    for (X509* cert : certs_) X509_free(cert);
  }

  std::once_flag once_;
  bool loaded_ = false;
  std::vector<X509*> certs_;
  std::string dir_;
};

CURLcode UseCaStore(CURL*, void* sslctx, void* userptr) {
  const auto* extra = static_cast<const std::string*>(userptr);
  X509_STORE* store = SystemCaStore::Get().NewStore(*extra);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslctx), store);  // the context owns it now
  return CURLE_OK;
}

class CurlRequest : public HandleBase<InternetRequest> {
 public:
  CurlRequest(std::shared_ptr<const SessionConfig> config, const Timeouts& t, std::string url,
              std::string verb, bool follow)
      : HandleBase(t),
        config_(std::move(config)),
        url_(std::move(url)),
        verb_(std::move(verb)),
        follow_(follow) {}

  ~CurlRequest() override { Release(); }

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
    body_.assign(body);
    if (!Start()) return false;
    // Drive the transfer until the final reply's header block is in.
    auto last = Clock::now();
    Waiting waiting(*this);
    while (!headersComplete_ && !done_) {
      if (!Pump(last, timeouts_.receive + timeouts_.connect)) return false;
    }
    if (done_ && result_ != CURLE_OK) {
      long tunnel = 0;
      curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel);
      if (tunnel >= 300) {
        // The proxy refused the tunnel; its answer is no reply of the server's.
        SetError(inet::kErrCannotConnect, ProxyRefusal(tunnel));
      } else {
        SetError(MapCurlError(result_));
      }
      state_ = State::Failed;
      return false;
    }
    if (!headersComplete_) {
      SetError(inet::kErrInvalidServerResponse);
      state_ = State::Failed;
      return false;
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
        SetError(inet::kErrHeaderNotFound);
        return false;
    }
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
    if (state_ != State::Body && state_ != State::Done) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    auto* out = static_cast<char*>(buffer);
    // Bytes already waiting first.
    size_t waiting = pending_.size() - pendingPos_;
    if (waiting > 0) {
      size_t n = std::min(waiting, size);
      std::memcpy(out, pending_.data() + pendingPos_, n);
      pendingPos_ += n;
      read = n;
      if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
      }
    }
    if (read < size && !done_) {
      target_ = out + read;
      targetWant_ = size - read;
      targetGot_ = 0;
      auto last = Clock::now();
      Waiting waiting(*this);
      while (targetGot_ < targetWant_ && !done_) {
        if (paused_) {
          paused_ = false;
          curl_easy_pause(easy_, CURLPAUSE_CONT);
          if (targetGot_ >= targetWant_) break;
        }
        // Bytes that arrived go to the caller once the server pauses, rather than waiting for
        // a whole chunk: a download that is stopped then keeps them.
        if (read + targetGot_ > 0 && Clock::now() - last >= kHandOverAfter) break;
        if (!Pump(last, timeouts_.receive)) {
          read += targetGot_;
          target_ = nullptr;
          failure_ = ErrorCode();
          state_ = State::Failed;
          // The bytes that did arrive are handed over; the failure shows on the next read.
          if (read > 0) {
            ClearError();
            return true;
          }
          return false;
        }
      }
      read += targetGot_;
      target_ = nullptr;
    }
    if (read == 0 && done_) {
      state_ = State::Done;
      if (result_ != CURLE_OK) {
        failure_ = MapCurlError(result_);
        state_ = State::Failed;
        SetError(failure_);
        return false;
      }
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Fresh, Body, Done, Failed };

  // Counts the time a caller waits for this reply, for the rate floor: time the caller spends
  // elsewhere (writing a chunk, a window between ticks) is no fault of the server.
  class Waiting {
   public:
    explicit Waiting(CurlRequest& r) : r_(r) { r_.waitFrom_ = Clock::now(); }
    ~Waiting() { r_.waitedMs_ = r_.WaitedMs(); }

   private:
    CurlRequest& r_;
  };
  int64_t WaitedMs() const {
    return waitedMs_ +
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitFrom_).count();
  }
  // False when the bytes of the last period of waiting stayed below the floor.
  bool AboveRateFloor() {
    if (timeouts_.rateFloor == 0 || timeouts_.ratePeriod == 0) return true;
    const int64_t waited = WaitedMs();
    if (!connected_) {
      // The floor measures the server's reply; reaching it (the connection, its TLS handshake)
      // is bounded by the connect time-out, and a busy machine may take a while over it.
      curl_off_t at = 0;
      curl_easy_getinfo(
          easy_,
          url_.rfind("https:", 0) == 0 ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
      floorFromMs_ = waited;
      floorFromBytes_ = arrived_;
      connected_ = at > 0;
      return true;
    }
    const int64_t span = waited - floorFromMs_;
    if (span < static_cast<int64_t>(timeouts_.ratePeriod)) return true;
    const uint64_t got = arrived_ - floorFromBytes_;
    if (got * 1000 < static_cast<uint64_t>(timeouts_.rateFloor) * static_cast<uint64_t>(span))
      return false;
    floorFromMs_ = waited;
    floorFromBytes_ = arrived_;
    return true;
  }

  bool Start() {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      SetError(win32::kNotEnoughMemory);
      state_ = State::Failed;
      return false;
    }
    const InternetOpenParams& p = config_->params;
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Larger socket reads mean fewer callbacks for a big body; memory stays bounded by the
    // pause rule of OnWrite.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Certificates and host names are always verified, whatever the request flags ask.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // The trusted certificates come from the process's decoded copy of the system's (and the
    // session's extra CA file), not from a new reading of the bundle by libcurl.
    curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &UseCaStore);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, &config_->params.extraCaFile);
    if (p.accessType == inet::kAccessDirect) {
      curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    } else if (p.accessType == inet::kAccessProxy) {
      curl_easy_setopt(easy_, CURLOPT_PROXY, p.proxy.c_str());
      if (!p.bypass.empty()) curl_easy_setopt(easy_, CURLOPT_NOPROXY, p.bypass.c_str());
    }  // else libcurl reads https_proxy / no_proxy from the environment
    // The proxy's answer to CONNECT (its status and any headers it adds) is no part of the
    // server's reply.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!p.agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, p.agent.c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect));
    if (follow_) {
      curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
      // A secure request never continues in the clear.
      curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                       url_.rfind("https:", 0) == 0 ? "https" : "http,https");
    }
    if (verb_ == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (verb_ == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      if (verb_ != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    }
    bool hasContentType = false;
    for (const auto& h : headers_) {
      if (SameName(h.first, "Content-Type")) hasContentType = true;
      std::string line = h.first + ":" + h.second;
      slist_ = curl_slist_append(slist_, line.c_str());
    }
    // libcurl would name a form type for a POST; the request carries only what it was given.
    if (!hasContentType && verb_ != "GET" && verb_ != "HEAD")
      slist_ = curl_slist_append(slist_, "Content-Type:");
    // No "Expect: 100-continue" round trip.
    slist_ = curl_slist_append(slist_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, slist_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlRequest::OnWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi_, easy_);
    return true;
  }

  // The proxy the request went through, as a user would name it: scheme, host and port,
  // without the credentials of its URL.
  std::string ProxyName() const {
    const InternetOpenParams& p = config_->params;
    std::string proxy;
    if (p.accessType == inet::kAccessProxy) {
      proxy = p.proxy;
    } else {
      const bool secure = url_.rfind("https:", 0) == 0;
      for (const char* name :
           secure ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
                  : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
          proxy = value;
          break;
        }
      }
    }
    const size_t scheme = proxy.find("://");
    const size_t hostAt = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = proxy.find('@', hostAt);
    const size_t slash = proxy.find('/', hostAt);
    if (at != std::string::npos && (slash == std::string::npos || at < slash))
      proxy.erase(hostAt, at + 1 - hostAt);
    std::string printable;
    for (char c : proxy.substr(0, 200))
      printable.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return printable.empty() ? std::string("the proxy") : printable;
  }

  std::string ProxyRefusal(long status) const {
    std::string text =
        "The proxy " + ProxyName() + " refused the connection (" + std::to_string(status) + ")";
    if (status == 407)
      text +=
          ": it asks for a user name and password (give them in the proxy's URL, "
          "http://user:password@host:port)";
    return text + ".";
  }

  // One round of work: let libcurl run, then wait for the socket. False on a time-out (no
  // data for `limitMs`) with the error set.
  bool Pump(Clock::time_point& last, uint32_t limitMs) {
    int running = 0;
    const uint64_t before = arrived_;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      SetError(inet::kErrConnectionAborted);
      return false;
    }
    CollectDone();
    if (done_) return true;
    if (!AboveRateFloor()) {
      SetError(inet::kErrTimeout);
      return false;
    }
    // Something arrived: the caller looks at it before anybody waits on the socket (data may
    // sit in the TLS layer where the socket does not show it). Only bytes count: a reply whose
    // headers are in meets the same silence limit as one still waiting for them, and nothing
    // returns here without either progress or a wait on the socket.
    if (arrived_ != before) {
      last = Clock::now();
      return true;
    }
    if (paused_) return true;
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
    if (limitMs > 0 && waited >= static_cast<int64_t>(limitMs)) {
      SetError(inet::kErrTimeout);
      return false;
    }
    int wait = 200;
    if (limitMs > 0) wait = static_cast<int>(std::min<int64_t>(wait, limitMs - waited));
    curl_multi_poll(multi_, nullptr, 0, std::max(wait, 1), nullptr);
    return true;
  }

  void CollectDone() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    std::string_view line(data, size * count);
    r->arrived_ += line.size();
    // Only the first line of a header block is a status line; a header line that merely starts
    // like one must not replace the reply's status.
    const bool statusLine = r->atBlockStart_;
    r->atBlockStart_ = TrimBlanks(line).empty();
    if (statusLine && line.rfind("HTTP/", 0) == 0) {
      // A new reply (after an interim reply or a redirect) replaces the earlier one.
      r->rawHeaders_.clear();
      r->replyHeaders_.clear();
      r->statusCode_ = 0;
      r->statusText_.clear();
      std::string_view rest = TrimBlanks(line);
      size_t sp = rest.find(' ');
      if (sp != std::string_view::npos) {
        rest.remove_prefix(sp + 1);
        // Three digits; anything longer is no status code at all.
        int code = 0;
        size_t i = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 4)
          code = code * 10 + (rest[i++] - '0');
        r->statusCode_ = i == 3 ? code : 0;
        r->statusText_ = std::string(TrimBlanks(rest.substr(i)));
      }
      r->rawHeaders_.assign(line);
      return line.size();
    }
    r->rawHeaders_.append(line);
    std::string_view t = TrimBlanks(line);
    if (t.empty()) {
      bool redirect = r->follow_ && r->statusCode_ >= 300 && r->statusCode_ < 400 &&
                      r->HasReplyHeader("Location");
      if (r->statusCode_ >= 200 && !redirect) r->headersComplete_ = true;
      return line.size();
    }
    size_t colon = t.find(':');
    if (colon != std::string_view::npos)
      r->replyHeaders_.emplace_back(std::string(TrimBlanks(t.substr(0, colon))),
                                    std::string(TrimBlanks(t.substr(colon + 1))));
    return line.size();
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlRequest*>(self);
    size_t n = size * count;
    size_t room = r->target_ ? r->targetWant_ - r->targetGot_ : 0;
    size_t waiting = r->pending_.size() - r->pendingPos_;
    if (n > room && waiting >= kPendingLimit) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    r->arrived_ += n;
    size_t direct = std::min(n, room);
    if (direct > 0) {
      std::memcpy(r->target_ + r->targetGot_, data, direct);
      r->targetGot_ += direct;
    }
    if (direct < n) {
      if (r->pendingPos_ > 0 && r->pendingPos_ == r->pending_.size()) {
        r->pending_.clear();
        r->pendingPos_ = 0;
      }
      r->pending_.append(data + direct, n - direct);
    }
    return n;
  }

  bool HasReplyHeader(std::string_view name) const {
    return std::any_of(replyHeaders_.begin(), replyHeaders_.end(),
                       [&](const auto& h) { return SameName(h.first, name); });
  }

  void Release() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (slist_) curl_slist_free_all(slist_);
    easy_ = nullptr;
    multi_ = nullptr;
    slist_ = nullptr;
  }

  std::shared_ptr<const SessionConfig> config_;
  std::string url_;
  std::string verb_;
  bool follow_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* slist_ = nullptr;
  State state_ = State::Fresh;
  bool headersComplete_ = false;
  bool atBlockStart_ = true;  // the next header line starts a reply's header block
  bool done_ = false;
  bool paused_ = false;
  bool connected_ = false;  // the connection (and its handshake) is made
  CURLcode result_ = CURLE_OK;
  int failure_ = 0;

  int statusCode_ = 0;
  std::string statusText_;
  std::string rawHeaders_;
  std::vector<std::pair<std::string, std::string>> replyHeaders_;

  std::string pending_;
  size_t pendingPos_ = 0;
  char* target_ = nullptr;
  size_t targetWant_ = 0;
  size_t targetGot_ = 0;

  // The rate floor: bytes of the reply so far, time waited for it, and where the current
  // period began.
  uint64_t arrived_ = 0;
  int64_t waitedMs_ = 0;
  Clock::time_point waitFrom_ = Clock::now();
  int64_t floorFromMs_ = 0;
  uint64_t floorFromBytes_ = 0;
};

class CurlConnection : public HandleBase<InternetConnection> {
 public:
  CurlConnection(std::shared_ptr<const SessionConfig> config, const Timeouts& t, std::string server,
                 int port)
      : HandleBase(t), config_(std::move(config)), server_(std::move(server)), port_(port) {}

  std::unique_ptr<InternetRequest> OpenRequest(std::string_view verb, std::string_view objectName,
                                               std::string_view, std::string_view referrer,
                                               const std::vector<std::string>& acceptTypes,
                                               uint32_t flags) override {
    ClearError();
    std::string method = verb.empty() ? std::string("GET") : std::string(verb);
    std::string url = (flags & inet::kFlagSecure) ? "https://" : "http://";
    url += server_ + ":" + std::to_string(port_);
    if (objectName.empty() || objectName.front() != '/') url += "/";
    url += objectName;
    bool follow = (flags & inet::kFlagNoAutoRedirect) == 0 && (method == "GET" || method == "HEAD");
    auto request = std::make_unique<CurlRequest>(config_, timeouts_, url, method, follow);
    std::string initial;
    if (!acceptTypes.empty()) {
      initial = "Accept: ";
      for (size_t i = 0; i < acceptTypes.size(); ++i) {
        if (i > 0) initial += ", ";
        initial += acceptTypes[i];
      }
      initial += "\r\n";
    }
    if (!referrer.empty()) initial += "Referer: " + std::string(referrer) + "\r\n";
    if (!initial.empty()) request->AddHeaders(initial, inet::kAddReqAdd);
    return request;
  }

 private:
  std::shared_ptr<const SessionConfig> config_;
  std::string server_;
  int port_;
};

class CurlSession : public HandleBase<InternetSession> {
 public:
  explicit CurlSession(std::shared_ptr<const SessionConfig> config)
      : HandleBase(Timeouts{}), config_(std::move(config)) {}

  std::unique_ptr<InternetConnection> Connect(std::string_view server, int port, std::string_view,
                                              std::string_view) override {
    ClearError();
    if (server.empty() || port <= 0 || port > 65535) {
      SetError(inet::kErrInvalidUrl);
      return nullptr;
    }
    return std::make_unique<CurlConnection>(config_, timeouts_, std::string(server), port);
  }

  std::unique_ptr<InternetRequest> OpenUrl(std::string_view url, std::string_view headers,
                                           uint32_t flags) override {
    ClearError();
    std::string u(url);
    if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) {
      SetError(inet::kErrInvalidUrl);
      return nullptr;
    }
    auto request = std::make_unique<CurlRequest>(config_, timeouts_, u, "GET",
                                                 (flags & inet::kFlagNoAutoRedirect) == 0);
    // A later line replaces an earlier one of the same name, as for the check request: a
    // field such as "Authorization" may appear once in a request, and servers such as nginx
    // refuse a request that repeats it.
    if (!headers.empty()) request->AddHeaders(headers, inet::kAddReqAdd | inet::kAddReqReplace);
    if (!request->Send({})) {
      SetError(request->ErrorCode(), request->ErrorText());
      return nullptr;
    }
    return request;
  }

 private:
  std::shared_ptr<const SessionConfig> config_;
};

}  // namespace

CurlInternet::CurlInternet() {
  GlobalInit();
}

std::unique_ptr<InternetSession> CurlInternet::Open(const InternetOpenParams& params) {
  ClearError();
  if (params.accessType != inet::kAccessPreconfig && params.accessType != inet::kAccessDirect &&
      params.accessType != inet::kAccessProxy) {
    SetError(win32::kInvalidParameter);
    return nullptr;
  }
  auto config = std::make_shared<SessionConfig>();
  config->params = params;
  return std::make_unique<CurlSession>(std::move(config));
}

}  // namespace zov
