// The servers a Windows program under Wine talks to in the internet tests: the real zovserve
// and the tests' own hostile server, on 127.0.0.1, each with a CA of its own, and two company
// proxies (one that asks for credentials).
//
//   zov_wininet_peer FOLDER [--page-mib N]
//
// writes into FOLDER the certificates, a tree whose public page "page.html" has N MiB (3 by
// default), and then "peer.txt" with one "name port" line per server; it serves until SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "connect_proxy.h"
#include "hostile_server.h"
#include "server_process.h"
#include "support/temp_env.h"
#include "test_certs.h"

namespace {

namespace fs = std::filesystem;
using zov::test::HostileServer;

constexpr uint64_t kEndless = uint64_t{256} << 20;

// Deterministic bytes the tests can recompute: byte i is (i * 7 + i / 251) mod 256.
std::string PageBytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// The bytes of page.html that "pause.bin" sends before it pauses.
constexpr size_t kBeforePause = 300000;

void Behave(HostileServer& server, const std::string& seen, size_t pageSize,
            const std::string& sentNote) {
  // The page's first bytes, then silence: a transfer that stops there. The server notes how
  // many bytes of the body it sent.
  server.On("pause.bin", [pageSize, sentNote](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Content-Length: " + std::to_string(pageSize) + "\r\n"));
    const bool sent = r.Send(PageBytes(kBeforePause));
    zov::test::WriteHostFile(sentNote, sent ? std::to_string(kBeforePause) : "0");
    r.Pause(6000);
  });
  server.On("endless.bin", [](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Content-Length: 10737418240\r\n"));
    const std::string block(65536, 'e');
    for (uint64_t sent = 0; sent < kEndless && r.Send(block); sent += block.size()) {
    }
  });
  server.On("cut.bin", [](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Content-Length: 100000\r\n"));
    r.Send(std::string(50000, 'c'));
  });
  server.On("trickle.bin", [](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Content-Length: 100000\r\n"));
    for (int i = 0; i < 100000 && r.Send("t") && r.Pause(20); ++i) {
    }
  });
  server.On("silent.bin", [](HostileServer::Reply& r) { r.Pause(60000); });
  server.On("silent-body.bin", [](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Content-Length: 1000\r\n"));
    r.Pause(60000);
  });
  server.On("redirect-http.bin", [](HostileServer::Reply& r) {
    r.Send(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/page.html\r\nContent-Length: "
        "0\r\nConnection: close\r\n\r\n");
  });
  server.On("redirect-https.bin", [](HostileServer::Reply& r) {
    r.Send(
        "HTTP/1.1 302 Found\r\nLocation: /page.html\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n");
  });
  server.On("redirect-loop.bin", [](HostileServer::Reply& r) {
    r.Send(
        "HTTP/1.1 302 Found\r\nLocation: redirect-loop.bin\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n");
  });
  // The request's head comes back as the body, and is noted in "echo-seen.txt".
  server.On("echo.bin", [seen](HostileServer::Reply& r) {
    {
      static std::mutex mutex;
      std::lock_guard<std::mutex> lock(mutex);
      std::ofstream(seen, std::ios::binary | std::ios::app) << r.Request();
    }
    r.Send(HostileServer::Head("Content-Length: " + std::to_string(r.Request().size()) + "\r\n"));
    r.Send(r.Request());
  });
  server.On("partial.bin", [](HostileServer::Reply& r) {
    r.Send(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/100\r\nContent-Length: "
        "10\r\nConnection: close\r\n\r\n0123456789");
  });
  server.On("status-long.bin", [](HostileServer::Reply& r) {
    r.Send("HTTP/1.1 4294967496 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  server.On("status-fake.bin", [](HostileServer::Reply& r) {
    r.Send(
        "HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n");
  });
}

bool Certs(const fs::path& folder, const zov::test::CertSpec& spec) {
  fs::create_directories(folder);
  return zov::test::MakeTestCertificates(folder, spec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zov_wininet_peer FOLDER [--page-mib N]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  size_t pageMib = 3;
  if (argc == 4 && std::string(argv[2]) == "--page-mib")
    pageMib = static_cast<size_t>(std::strtoul(argv[3], nullptr, 10));
  // Block the stop signals before any thread starts, so sigwait receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  zov::test::CertSpec elsewhere;
  elsewhere.altNames = "DNS:elsewhere.example";
  zov::test::CertSpec expired;
  expired.notBeforeSeconds = -2 * 86400;
  expired.notAfterSeconds = -86400;
  if (!Certs(dir / "cert-system", {}) || !Certs(dir / "cert-extra", {}) ||
      !Certs(dir / "cert-elsewhere", elsewhere) || !Certs(dir / "cert-expired", expired) ||
      !Certs(dir / "cert-stranger", {})) {
    std::fprintf(stderr, "cannot make the certificates\n");
    return 1;
  }
  zov::test::WriteHostFile(dir / "extra-ca.pem",
                           zov::test::ReadHostFile(dir / "cert-extra/ca.pem") +
                               zov::test::ReadHostFile(dir / "cert-elsewhere/ca.pem") +
                               zov::test::ReadHostFile(dir / "cert-expired/ca.pem"));
  zov::test::WriteHostFile(dir / "tree/page.html", PageBytes(pageMib << 20));

  zov::test::ServerProcess zovserve;
  if (!zovserve.Start(
          {"--root", dir / "tree", "--cert", dir / "cert-system", "--listen", "127.0.0.1:0"})) {
    std::fprintf(stderr, "zovserve did not start: %s\n", zovserve.Output().c_str());
    return 1;
  }
  HostileServer hostile(dir / "tree", dir / "cert-extra");
  HostileServer wrongName(dir / "tree", dir / "cert-elsewhere");
  if (!hostile.Started() || !wrongName.Started()) return 1;
  Behave(hostile, dir / "echo-seen.txt", pageMib << 20, dir / "pause-sent.txt");
  zov::test::ConnectProxy proxy;
  zov::test::ConnectProxy proxyWithPassword("staff", "secret");
  if (!proxy.Started() || !proxyWithPassword.Started()) return 1;
  const auto port = [](const HostileServer& s) {
    const std::string url = s.BaseUrl();  // https://localhost:PORT/
    return url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  };
  zov::test::WriteHostFile(dir / "peer.txt.tmp",
                           "zovserve " + std::to_string(zovserve.Port()) + "\nhostile " +
                               port(hostile) + "\nelsewhere " + port(wrongName) + "\nproxy " +
                               std::to_string(proxy.Port()) + "\nproxy-auth " +
                               std::to_string(proxyWithPassword.Port()) + "\n");
  fs::rename(dir / "peer.txt.tmp", dir / "peer.txt");
  int signal = 0;
  sigwait(&stop, &signal);
  zovserve.Stop();
  return 0;
}
