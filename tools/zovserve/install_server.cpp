/*
 * Serves a release tree over HTTPS. Serve parses the listen address, opens the tree and builds a
 * GatedHttpsServer, and InstallServer attaches the routes: POST "/" is the check request and every
 * GET path is a file request. Both kinds of request turn their headers into RequestFacts and pass
 * them to Judge, which tests the request code, then the client's major version, then Check-Sum,
 * then the Authorization proof. Only after Accept is a path resolved in the ReleaseTree. Files are
 * streamed by content providers that pread from a descriptor shared with the response, honouring
 * at most one byte range. Decorate and Log run after the handlers, and a separate thread owns
 * SIGTERM and SIGINT and stops the server.
 */
#include "install_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "connection_gate.h"
#include "net/scrambler.h"
#include "release_tree.h"
#include "util/text.h"

namespace zovserve {

namespace {

bool SameSecret(std::string_view a, std::string_view b) {
  // Constant time for equal lengths; the length of the proof is no secret.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Builds the RFC 1123 date sent as Last-Modified; for example, t = 0 gives "Thu, 01 Jan 1970
// 00:00:00 GMT". Day and month names come from fixed tables, so the text does not depend on the
// process locale the way strftime's %a and %b would. AskedRange compares If-Range with this exact
// string.
std::string HttpDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

// Printable form of a request path for the log.
std::string Printable(std::string_view s) {
  std::string out;
  // Only the first 512 bytes are kept. Control bytes, DEL and the double quote become %XX (a
  // newline becomes "%0A"), so each request stays one log line and cannot close the quoted field
  // early.
  for (char c : s.substr(0, 512)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Every Authorization header is kept, not just the first, because Judge accepts when any one of
// them carries the proof. The other headers are trimmed of surrounding space.
RequestFacts FactsOf(const httplib::Request& req) {
  RequestFacts f;
  f.method = req.method;
  f.zovRequest = zov::Trim(req.get_header_value("Zov-Request"));
  f.agent = zov::Trim(req.get_header_value("User-Agent"));
  f.checkSum = zov::Trim(req.get_header_value("Check-Sum"));
  size_t n = req.get_header_value_count("Authorization");
  for (size_t i = 0; i < n; ++i)
    f.authorizations.push_back(req.get_header_value("Authorization", i));
  return f;
}

// Owns one descriptor. It is held through a shared_ptr so that the provider lambdas, which run
// after File returns, keep the file open until the response drops its last copy.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

class InstallServer {
 public:
  // The options are held by reference and must outlive the server. An empty serverId falls back to
  // the first identification text of the settings, and stays empty if there is none.
  InstallServer(const ServeOptions& options, ServerSettings settings, ReleaseTree tree)
      : options_(options), settings_(std::move(settings)), tree_(std::move(tree)) {
    serverId_ = options.serverId;
    if (serverId_.empty() && !settings_.serverIds.empty()) serverId_ = settings_.serverIds.front();
  }

  // Decorate is registered both after routing and for error responses, so handled replies and
  // library errors get the same Server and extra headers.
  void Install(httplib::Server& server) {
    server.Post("/",
                [this](const httplib::Request& req, httplib::Response& res) { Check(req, res); });
    server.Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { File(req, res); });
    server.set_post_routing_handler(
        [this](const httplib::Request&, httplib::Response& res) { Decorate(res); });
    server.set_error_handler(
        [this](const httplib::Request&, httplib::Response& res) { Decorate(res); });
    server.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
  }

 private:
  // A header the handler already set wins; an extra header with the same name is not applied.
  void Decorate(httplib::Response& res) {
    if (!options_.noServerHeader && !serverId_.empty() && !res.has_header("Server"))
      res.set_header("Server", serverId_);
    for (const auto& [name, value] : options_.extraHeaders)
      if (!res.has_header(name.c_str())) res.set_header(name, value);
  }

  std::string Proof() const {
    zov::HeaderScrambler s;
    s.SetMask(settings_.mask);
    return "ZOV " + s.Scramble(settings_.clientConstant);
  }

  // Check request: may the named file be fetched?
  void Check(const httplib::Request& req, httplib::Response& res) {
    // A wrong request code is refused with 400 here, before Judge runs its own check of the code
    // for the method.
    RequestFacts facts = FactsOf(req);
    if (facts.zovRequest != "OKD$") return Refuse(res, 400);
    Verdict v = Judge(facts, settings_);
    // The Verdict values are the HTTP statuses 400, 401 and 406, so the enum is sent as the
    // status.
    if (v != Verdict::Accept) return Refuse(res, static_cast<int>(v));
    std::string folder = zov::Trim(req.get_header_value("Dir-Source"));
    std::string name = zov::Trim(req.get_header_value("File-Name"));
    // The file name must be a plain name without slashes. The folder is joined in front of it and
    // the pair goes to Resolve. For example, Dir-Source "pkg" and File-Name "a.zst" look up
    // "pkg/a.zst". Success is an empty 200.
    std::string host;
    if (name.empty() || name.find_first_of("/\\") != std::string::npos ||
        !tree_.Resolve(folder + "/" + name, host))
      return Refuse(res, 404);
    res.status = 200;
  }

  // File request: the bytes of a published file.
  void File(const httplib::Request& req, httplib::Response& res) {
    // The pages of the setup's document view (installer page, news of the month) are opened
    // by a web browser and are public; everything else needs the client's proof.
    if (!IsPublicPage(req.path)) {
      RequestFacts facts = FactsOf(req);
      if (facts.zovRequest != "GSF$") return Refuse(res, 400);
      Verdict v = Judge(facts, settings_);
      if (v != Verdict::Accept) return Refuse(res, static_cast<int>(v));
    }
    std::string host;
    if (!tree_.Resolve(req.path, host)) return Refuse(res, 404);
    // The handle is shared with the provider lambdas below, which run after this method returns.
    auto file = std::make_shared<FileHandle>();
    file->fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A failed open or fstat is answered as a missing file.
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0) return Refuse(res, 404);
    res.status = 200;
    const std::string modified = HttpDate(st.st_mtime);
    res.set_header("Last-Modified", modified);
    const size_t size = static_cast<size_t>(st.st_size);
    // Only names ending in .html, compared case-insensitively, get the HTML type; everything else
    // is sent as octet-stream.
    const std::string type =
        zov::IEndsWith(host, ".html") ? "text/html; charset=utf-8" : "application/octet-stream";
    // first and count start as the whole file. They stay that way when lengths are switched off,
    // since ranges are then neither offered nor honoured.
    size_t first = 0, count = size;
    if (!options_.noLength) {
      res.set_header("Accept-Ranges", "bytes");
      switch (AskedRange(req, modified, size, first, count)) {
        case Range::Whole:
          break;
        case Range::Unsatisfiable:
          Refuse(res, 416);
          res.set_header("Content-Range", "bytes */" + std::to_string(size));
          return;
        case Range::Part:
          // For example, with a size of 1000, "bytes=100-199" gives first 100, count 100 and
          // "bytes 100-199/1000".
          res.status = 206;
          res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                              std::to_string(first + count - 1) + "/" +
                                              std::to_string(size));
          break;
      }
    }
    if (options_.noLength) {
      // Without a length the body goes chunked. The provider is called again with a growing offset
      // and ends the stream once the offset reaches size.
      res.set_chunked_content_provider(type, [file, size](size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        return Send(file->fd, offset, size - offset, sink);
      });
      return;
    }
    // With shortBody, Content-Length still announces count, but the data stops at half the file.
    // For size 1000 sent whole, bytes 0 to 499 go out, then the provider returns false. The
    // provider's offset counts from the start of the content, so adding first turns it into a file
    // position comparable with limit.
    const size_t limit = options_.shortBody ? size / 2 : size;
    res.set_content_provider(
        count, type, [file, limit, first](size_t offset, size_t length, httplib::DataSink& sink) {
          // A cut-off body: the connection ends before the announced length.
          offset += first;
          if (offset >= limit) return false;
          return Send(file->fd, offset, std::min(length, limit - offset), sink);
        });
  }

  enum class Range { Whole, Part, Unsatisfiable };

  // The one range of bytes a request asks for. Several ranges, a range that cannot be read, or
  // an "If-Range" that does not name the file's date get the whole file.
  static Range AskedRange(const httplib::Request& req, const std::string& modified, size_t size,
                          size_t& first, size_t& count) {
    // The outputs are reset first, so every Whole return leaves them describing the full file.
    first = 0;
    count = size;
    if (!req.has_header("Range")) return Range::Whole;
    // An If-Range that differs from the Last-Modified text means the client holds another copy, so
    // the whole file is sent.
    if (req.has_header("If-Range") && zov::Trim(req.get_header_value("If-Range")) != modified)
      return Range::Whole;
    std::string asked = zov::Trim(req.get_header_value("Range"));
    if (asked.rfind("bytes=", 0) != 0) return Range::Whole;
    asked = zov::Trim(asked.substr(6));
    if (asked.find(',') != std::string::npos) return Range::Whole;
    const size_t dash = asked.find('-');
    if (dash == std::string::npos) return Range::Whole;
    // Digits only, at most 19 of them, so stoull cannot overflow: 19 digits stay below 2^64.
    auto number = [](const std::string& text, uint64_t& out) {
      if (text.empty() || text.size() > 19 ||
          text.find_first_not_of("0123456789") != std::string::npos)
        return false;
      out = std::stoull(text);
      return true;
    };
    const std::string from = zov::Trim(asked.substr(0, dash)),
                      to = zov::Trim(asked.substr(dash + 1));
    uint64_t a = 0, b = 0;
    // Suffix form. With size 1000, "bytes=-200" gives first 800, count 200, and "bytes=-5000" is
    // clamped to all 1000 bytes. "bytes=-0", or any suffix on an empty file, is unsatisfiable.
    if (from.empty()) {
      // The last b bytes.
      if (!number(to, b)) return Range::Whole;
      if (b == 0 || size == 0) return Range::Unsatisfiable;
      b = std::min<uint64_t>(b, size);
      first = size - b;
      count = b;
      return Range::Part;
    }
    // Unreadable numbers, or an end before the start, make the header ignored rather than refused.
    if (!number(from, a) || (!to.empty() && (!number(to, b) || b < a))) return Range::Whole;
    // A start at or past the end cannot be served, e.g. "bytes=1000-" on a 1000-byte file.
    if (a >= size) return Range::Unsatisfiable;
    // The end is clamped to the last byte. With size 1000, both "bytes=900-5000" and "bytes=900-"
    // give first 900, count 100.
    const uint64_t last = to.empty() ? size - 1 : std::min<uint64_t>(b, size - 1);
    first = a;
    count = last - a + 1;
    return Range::Part;
  }

  // Leading slashes are dropped, and the rest must hold no further slash or backslash and end in
  // .html. So "/news.html" is public, while "/pkg/news.html" needs the proof.
  static bool IsPublicPage(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path.find_first_of("/\\") == std::string_view::npos && zov::IEndsWith(path, ".html");
  }

  // Sends at most 64 KiB per call from an absolute offset; pread leaves the descriptor's own
  // position unchanged. A read error, or end of file (0 bytes), returns false and ends the
  // response.
  static bool Send(int fd, size_t offset, size_t length, httplib::DataSink& sink) {
    char buffer[64 * 1024];
    size_t n = std::min(length, sizeof buffer);
    ssize_t got = ::pread(fd, buffer, n, static_cast<off_t>(offset));
    if (got <= 0) return false;
    return sink.write(buffer, static_cast<size_t>(got));
  }

  // A refusal carries a short page naming it, as web servers do.
  static void Refuse(httplib::Response& res, int status) {
    // Any code not listed gets the reason "Error".
    const char* reason = status == 400   ? "Bad Request"
                         : status == 401 ? "Unauthorized"
                         : status == 404 ? "Not Found"
                         : status == 406 ? "Not Acceptable"
                         : status == 416 ? "Range Not Satisfiable"
                                         : "Error";
    res.status = status;
    res.set_content(std::to_string(status) + " " + reason + "\n", "text/plain");
  }

  void Log(const httplib::Request& req, const httplib::Response& res) {
    // Method, path and result only: request headers carry the client's proof.
    time_t now = std::time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The lock keeps lines from concurrent worker threads whole. The size logged is
    // content_length_ when a provider set one, otherwise the body size.
    std::lock_guard<std::mutex> lock(logMutex_);
    std::printf("%s %s \"%s %s\" %d %zu\n", when, req.remote_addr.c_str(),
                Printable(req.method).c_str(), Printable(req.path).c_str(), res.status,
                res.content_length_ ? res.content_length_ : res.body.size());
    std::fflush(stdout);
  }

  const ServeOptions& options_;
  ServerSettings settings_;
  ReleaseTree tree_;
  std::string serverId_;
  std::mutex logMutex_;
};

bool SplitListen(const std::string& listen, std::string& host, int& port) {
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return false;
  host = listen.substr(0, colon);
  char* end = nullptr;
  long p = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (host.empty() || *end != '\0' || p < 0 || p > 65535) return false;
  port = static_cast<int>(p);
  return true;
}

}  // namespace

// The agent is uppercased, so the prefix match ignores case. Spaces after "ZOVARI" are skipped,
// and at most six leading digits are read. So "zovari 28A.00.00" gives 28 and "ZOVARI x" gives -1.
int AgentMajor(std::string_view agent) {
  std::string a = zov::Upper(zov::Trim(agent));
  if (a.rfind("ZOVARI ", 0) != 0) return -1;
  std::string_view version = std::string_view(a).substr(7);
  while (!version.empty() && version.front() == ' ') version.remove_prefix(1);
  if (version.empty() || version.front() < '0' || version.front() > '9') return -1;
  int major = 0;
  for (size_t i = 0; i < version.size() && version[i] >= '0' && version[i] <= '9' && i < 6; ++i)
    major = major * 10 + (version[i] - '0');
  return major;
}

Verdict Judge(const RequestFacts& facts, const ServerSettings& settings) {
  // POST is a check request and must carry "OKD$"; every other method counts as a file request and
  // must carry "GSF$".
  const bool check = facts.method == "POST";
  const std::string expected = check ? "OKD$" : "GSF$";
  if (facts.zovRequest != expected) return Verdict::BadRequest;
  int major = AgentMajor(facts.agent);
  // The order fixes the status: a foreign agent is 401 and an old client is 406, both before the
  // mask and proof are looked at.
  if (major < 0) return Verdict::Unauthorized;
  if (major < kMinimumMajor) return Verdict::OutOfDate;
  // Check-Sum must be exactly the decimal text of the mask.
  if (facts.checkSum != std::to_string(settings.mask)) return Verdict::Unauthorized;
  zov::HeaderScrambler s;
  s.SetMask(settings.mask);
  const std::string proof = "ZOV " + s.Scramble(settings.clientConstant);
  bool proven = false;
  // Every value is compared; the loop does not stop at the first match.
  for (const auto& value : facts.authorizations)
    proven = SameSecret(zov::Trim(value), proof) || proven;
  return proven ? Verdict::Accept : Verdict::Unauthorized;
}

int Serve(const ServeOptions& options) {
  std::string host;
  int port = 0;
  if (!SplitListen(options.listen, host, port)) {
    std::fprintf(stderr, "zovserve: --listen wants HOST:PORT, got %s\n", options.listen.c_str());
    return 2;
  }
  ReleaseTree tree;
  if (!tree.Open(options.root)) {
    std::fprintf(stderr, "zovserve: release tree %s not found\n", options.root.c_str());
    return 2;
  }
  const std::string cert = options.certDir + "/server.pem";
  const std::string key = options.certDir + "/server.key";
  // Signals are taken by one thread only, so a stop never lands inside a worker.
  sigset_t stopSignals;
  // The signals are blocked before the server creates its worker threads, which inherit the mask.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, a write to a closed connection fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Workers answer complete requests only; connections wait for their requests elsewhere,
  // each phase with its own time-out (see ConnectionLimits).
  GatedHttpsServer server(cert, key, static_cast<size_t>(std::max(1, options.threads)));
  if (!server.is_valid()) {
    std::fprintf(stderr, "zovserve: cannot load %s and %s\n", cert.c_str(), key.c_str());
    return 2;
  }
  server.set_socket_options([](int sock) {
    int yes = 1;
    // SO_REUSEADDR lets a restarted server bind the port while old connections linger in
    // TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  InstallServer install(options, LoadServerSettings(options.registryDir), std::move(tree));
  install.Install(server);

  // Port 0 binds any free port and reports it; an explicit port is reported when the bind
  // succeeds, otherwise bound is -1.
  int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "zovserve: cannot listen on %s\n", options.listen.c_str());
    return 1;
  }
  server.WidenBacklog();
  std::printf("listening on https://%s:%d/\n", host.c_str(), bound);
  std::fflush(stdout);

  std::atomic<bool> signalled{false}, listened{false};
  // The stopper is the one thread waiting for the blocked signals; sigwait returns on the first of
  // them.
  std::thread stopper([&server, &signalled, &listened, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    // The library ignores a stop that comes before it listens: a signal right after the
    // "listening on" line waits until the server listens (or has ended) instead of being lost.
    while (!server.is_running() && !listened)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  // Blocks until stop() is called or the server ends by itself.
  server.listen_after_bind();
  listened = true;
  // The server may also end on its own; the waiting thread is woken then.
  if (!signalled) kill(getpid(), SIGTERM);
  stopper.join();
  server.Shutdown();
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace zovserve
