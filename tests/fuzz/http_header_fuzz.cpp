// The client's reading of a reply's status line and headers: a server on 127.0.0.1 answers
// one request with the input's bytes, and the client's queries run over what it parsed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/internet.h"
#include "platform/posix/internet/curl_internet.h"

namespace {

// Loopback listener on a port that bind picks. One detached thread serves every connection for the
// rest of the process and replies with whatever SetReply stored last.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address has port 0, so bind chooses a free port and getsockname reads it back
    // into addr. Any failure aborts, because no input can be tested without the server.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    // Detached because the server lives in a static and is never stopped. The thread runs until
    // the process exits.
    std::thread([this] { Serve(); }).detach();
  }
  int Port() const { return port_; }
  // Locked because the serving thread copies reply_ on every accepted connection while the fuzzer
  // thread may be replacing it.
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void Serve() {
    for (;;) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // The request head, then the reply as it stands, then the end of the connection.
      std::string request;
      char buffer[4096];
      // Reads until the blank line that ends the request head, or until the peer closes or recv
      // fails. The request's content is never examined, only its end.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock so the send loop works on a snapshot even if the next input
        // replaces the reply meanwhile.
        reply = reply_;
      }
      size_t sent = 0;
      while (sent < reply.size()) {
        // MSG_NOSIGNAL stops a client that has already closed from raising SIGPIPE in the fuzzer
        // process. A short write resumes from the count already sent.
        ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both statics are built on the first input and reused, so each later run only swaps the reply
  // bytes.
  static ReplyServer server;
  static zov::CurlInternet internet;
  server.SetReply(std::string(reinterpret_cast<const char*>(data), size));

  zov::InternetOpenParams params;
  params.accessType = zov::inet::kAccessDirect;
  auto session = internet.Open(params);
  if (!session) std::abort();
  // The 2000 ms receive timeout bounds a run whose reply leaves the client waiting for more bytes,
  // such as a Content-Length larger than the body.
  session->SetOption(zov::inet::kOptionReceiveTimeout, 2000);
  auto connection = session->Connect("127.0.0.1", server.Port(), "", "");
  if (!connection) std::abort();
  // No redirects: the reply may name any host, and nothing here leaves 127.0.0.1.
  auto request = connection->OpenRequest("GET", "/zovsetupc11_1.qzo", "HTTP/1.1", "", {},
                                         zov::inet::kFlagNoAutoRedirect | zov::inet::kFlagReload);
  if (!request) std::abort();
  request->AddHeaders("Zov-Request: GSF$\r\n", zov::inet::kAddReqAdd);
  // A failed send is an accepted outcome for a malformed reply. The queries below run only on
  // replies the client took.
  if (!request->Send({})) return 0;
  std::string value;
  for (int level :
       {zov::inet::kQueryStatusCode, zov::inet::kQueryStatusText, zov::inet::kQueryContentLength,
        zov::inet::kQueryServer, zov::inet::kQueryRawHeadersCrlf})
    request->QueryInfo(level, value);
  // The empty name is in the list to exercise a lookup with no header name.
  for (const char* name : {"Last-Modified", "Server", "Content-Length", "Location", ""})
    request->QueryHeader(name, value);
  char buffer[65536];
  size_t n = 0;
  // Drains the body until Read fails or yields zero bytes, so body handling also runs over the
  // input.
  while (request->Read(buffer, sizeof buffer, n) && n > 0) {
  }
  return 0;
}
