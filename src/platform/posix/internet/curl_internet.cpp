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

#include "platform/http_head.h"

namespace zov {

namespace {

using http::HandleBase;
using http::RequestState;
using http::SameName;
using http::Seconds;
using http::Timeouts;
using http::TrimBlanks;

// Bytes the adapter holds back for the next Read when the caller asked for less than arrived;
// once more is waiting the transfer is paused, so memory does not grow with the body.
constexpr size_t kPendingLimit = 256 * 1024;
// A read hands over what arrived when nothing more came for this long.
constexpr std::chrono::milliseconds kHandOverAfter{250};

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

// The words of a failed transfer: libcurl's own message for it (which names the refused port,
// the unknown host or the certificate problem), else its generic text for the code.
std::string CurlErrorText(CURL* easy, CURLcode code, const char* buffer) {
  std::string text = buffer != nullptr && buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
  // The system's word for a connection that failed: refused, unreachable, timed out.
  long os = 0;
  if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os) == CURLE_OK && os != 0)
    text += ": " + std::string(std::strerror(static_cast<int>(os)));
  return text;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SessionConfig {
  InternetOpenParams params;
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

class CurlRequest : public http::RequestBase {
 public:
  CurlRequest(std::shared_ptr<const SessionConfig> config, const Timeouts& t, std::string url,
              std::string verb, bool follow)
      : RequestBase(t),
        config_(std::move(config)),
        url_(std::move(url)),
        verb_(std::move(verb)),
        follow_(follow) {}

  ~CurlRequest() override { Release(); }

  bool Send(std::string_view body) override {
    ClearError();
    if (state_ != RequestState::Fresh) {
      SetError(inet::kErrIncorrectHandleState);
      return false;
    }
    body_.assign(body);
    if (!Start()) return false;
    // Drive the transfer until the final reply's header block is in.
    auto last = Clock::now();
    http::RateFloor::Waiting waiting(floor_);
    while (!headersComplete_ && !done_) {
      if (!Pump(last, timeouts_.receive + timeouts_.connect)) return false;
    }
    if (done_ && result_ != CURLE_OK) {
      long tunnel = 0;
      curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel);
      if (tunnel >= 300) {
        // The proxy refused the tunnel; its answer is no reply of the server's.
        SetError(inet::kErrCannotConnect, http::ProxyRefusal(Proxy(), static_cast<int>(tunnel)));
      } else {
        SetError(MapCurlError(result_), CurlErrorText(easy_, result_, errorBuffer_));
      }
      state_ = RequestState::Failed;
      return false;
    }
    if (!headersComplete_) {
      SetError(inet::kErrInvalidServerResponse);
      state_ = RequestState::Failed;
      return false;
    }
    state_ = RequestState::Body;
    return true;
  }

  bool Read(void* buffer, size_t size, size_t& read) override {
    ClearError();
    read = 0;
    if (state_ == RequestState::Failed) {
      SetError(failure_ ? failure_ : inet::kErrConnectionAborted, failureText_);
      return false;
    }
    if (state_ != RequestState::Body && state_ != RequestState::Done) {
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
      http::RateFloor::Waiting waiting(floor_);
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
          failureText_ = ErrorText();
          state_ = RequestState::Failed;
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
      state_ = RequestState::Done;
      if (result_ != CURLE_OK) {
        failure_ = MapCurlError(result_);
        failureText_ = CurlErrorText(easy_, result_, errorBuffer_);
        state_ = RequestState::Failed;
        SetError(failure_, failureText_);
        return false;
      }
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // False when the bytes of the last period of waiting stayed below the floor.
  bool AboveRateFloor() {
    if (timeouts_.rateFloor == 0 || timeouts_.ratePeriod == 0) return true;
    if (!connected_) {
      // The floor measures the server's reply; reaching it (the connection, its TLS handshake)
      // is bounded by the connect time-out, and a busy machine may take a while over it.
      curl_off_t at = 0;
      curl_easy_getinfo(
          easy_,
          url_.rfind("https:", 0) == 0 ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
      floor_.Restart();
      connected_ = at > 0;
      return true;
    }
    return floor_.Above(timeouts_);
  }

  bool Start() {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      SetError(win32::kNotEnoughMemory);
      state_ = RequestState::Failed;
      return false;
    }
    const InternetOpenParams& p = config_->params;
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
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
    for (const auto& h : requestHeaders_.Lines()) {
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

  // The proxy the request went through: the named one, or the environment's for the URL.
  std::string Proxy() const {
    const InternetOpenParams& p = config_->params;
    if (p.accessType == inet::kAccessProxy) return p.proxy;
    const bool secure = url_.rfind("https:", 0) == 0;
    for (const char* name :
         secure ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
                : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') return value;
    }
    return {};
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
      SetError(inet::kErrTimeout, "fewer than " + std::to_string(timeouts_.rateFloor) +
                                      " bytes per second for " + Seconds(timeouts_.ratePeriod));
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
      SetError(inet::kErrTimeout, "no answer for " + Seconds(limitMs));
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
    r->floor_.Arrived(line.size());
    // Only the first line of a header block is a status line; a header line that merely starts
    // like one must not replace the reply's status.
    const bool statusLine = r->atBlockStart_;
    r->atBlockStart_ = TrimBlanks(line).empty();
    if (statusLine && line.rfind("HTTP/", 0) == 0) {
      // A new reply (after an interim reply or a redirect) replaces the earlier one.
      r->head_.StartBlock(line);
      return line.size();
    }
    r->head_.AddLine(line);
    if (TrimBlanks(line).empty()) {
      const int status = r->head_.StatusCode();
      bool redirect = r->follow_ && status >= 300 && status < 400 && r->head_.Has("Location");
      if (status >= 200 && !redirect) r->headersComplete_ = true;
    }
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
    r->floor_.Arrived(n);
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

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* slist_ = nullptr;
  bool headersComplete_ = false;
  bool atBlockStart_ = true;  // the next header line starts a reply's header block
  bool done_ = false;
  bool paused_ = false;
  bool connected_ = false;  // the connection (and its handshake) is made
  CURLcode result_ = CURLE_OK;
  int failure_ = 0;
  std::string failureText_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  std::string pending_;
  size_t pendingPos_ = 0;
  char* target_ = nullptr;
  size_t targetWant_ = 0;
  size_t targetGot_ = 0;

  // Bytes of the reply so far (head and body), and the floor they are held to.
  uint64_t arrived_ = 0;
  http::RateFloor floor_;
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
    request->AddAcceptAndReferrer(referrer, acceptTypes);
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
