// Fetches one URL through the internet port and prints its throughput, measured inside the
// process (so a Windows program's start under Wine does not count):
//   port_fetch URL CA-FILE [CHUNK]
// prints "BYTES SECONDS MB/s". The Linux build uses the libcurl adapter, the Windows build
// the WinINet one; both trust the server through the extra CA file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "platform/win32/internet/wininet_internet.h"
using Adapter = zov::WinInetInternet;
#else
#include "platform/posix/internet/curl_internet.h"
using Adapter = zov::CurlInternet;
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: port_fetch URL CA-FILE [CHUNK]\n");
    return 2;
  }
  const size_t chunk = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 262144;
  Adapter internet;
  zov::InternetOpenParams params;
  params.agent = "port_fetch";
  params.accessType = zov::inet::kAccessDirect;
  params.extraCaFile = argv[2];
  const auto start = std::chrono::steady_clock::now();
  auto session = internet.Open(params);
  if (!session) return 1;
  auto reply = session->OpenUrl(argv[1], "", zov::inet::kFlagReload | zov::inet::kFlagSecure);
  if (!reply) {
    std::fprintf(stderr, "error %d\n", session->ErrorCode());
    return 1;
  }
  std::string buffer(chunk, '\0');
  size_t total = 0;
  size_t n = 0;
  while (reply->Read(buffer.data(), buffer.size(), n) && n > 0) total += n;
  if (reply->ErrorCode() != 0) {
    std::fprintf(stderr, "error %d after %zu bytes\n", reply->ErrorCode(), total);
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.3f %.1f\n", total, seconds, total / seconds / 1e6);
  return 0;
}
