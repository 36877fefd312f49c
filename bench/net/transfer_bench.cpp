// Fetches one file from an install server through the client's transfer core, without the
// progress window's timer, and reports the throughput and the peak memory of the process.
//   zov_net_bench --url URL --out FILE [--ca FILE] [--chunk BYTES]
// The settings (mask, client constant) come from the settings store: run it with
// ZOV_REGISTRY_DIR and ZOV_DOSDEVICES pointing at folders of its own. --ca stores the extra CA
// file there first.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/http_window.h"
#include "net/qnl_http.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/posix_platform.h"
#include "util/config.h"
#include "util/settings_store.h"

namespace {

// No windows in a benchmark: the transfer core runs on its own.
class NoDesktop : public zov::Desktop, public zov::Ui {
 public:
  void RunModal(zov::WindowProcedure&) override {}
  zov::Ui& GetUi() override { return *this; }
  zov::MsgAnswer Message(std::string_view text, std::string_view, zov::MsgIcon,
                         zov::MsgButtons) override {
    std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
    return zov::MsgAnswer::Ok;
  }
  void SetWaitCursor(bool) override {}
  void ProcessPending() override {}
};

}  // namespace

int main(int argc, char** argv) {
  std::string url, out, ca;
  int chunk = 524288;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--url")
      url = argv[i + 1];
    else if (a == "--out")
      out = argv[i + 1];
    else if (a == "--chunk")
      chunk = std::atoi(argv[i + 1]);
    else if (a == "--ca")
      ca = argv[i + 1];
  }
  if (url.empty() || out.empty()) {
    std::fputs("usage: zov_net_bench --url URL --out FILE [--ca FILE] [--chunk BYTES]\n", stderr);
    return 2;
  }
  zov::PosixPlatform posix;
  zov::SettingsStore store(posix.GetRegistry());
  if (!ca.empty()) store.PutSetting(zov::Config::kSection, "ExtraCaFile", ca);
  zov::Config config(store);
  zov::CurlInternet internet;
  NoDesktop desktop;
  zov::QNLHTTP client(posix.Get(), internet, desktop, config);
  std::string file = url.substr(url.rfind('/') + 1);
  client.BuildFileHeaders(file, "/");

  auto start = std::chrono::steady_clock::now();
  if (!client.OpenUrl(url, client.HeaderLines())) {
    std::fprintf(stderr, "open failed: %d %s\n", client.ErrorCode(), client.ErrorText().c_str());
    return 1;
  }
  int64_t length =
      std::atoll(client.QueryInfo(client.UrlHandle(), zov::QNLHTTP::kQueryContentLength).c_str());
  zov::TransferCore core(client.Writer(), posix.GetFiles());
  core.Begin(*client.UrlHandle(), out, length, static_cast<size_t>(chunk));
  bool ok = core.Run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  client.CloseAll();
  if (!ok) {
    std::fprintf(stderr, "transfer failed: %d %s\n", core.ErrorCode(), core.ErrorText().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("bytes=%lld seconds=%.3f mib_per_s=%.1f chunks=%lld maxrss_kib=%ld\n",
              static_cast<long long>(core.BytesReceived()), seconds,
              static_cast<double>(core.BytesReceived()) / 1048576.0 / seconds,
              static_cast<long long>(core.Chunks()), usage.ru_maxrss);
  return 0;
}
