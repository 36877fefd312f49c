#pragma once
// The download stage of the unattended road: the containers of STEP 4 are fetched and checked on
// a thread of their own while the road unpacks the ones before them. The stage has adapters of
// its own (files, registry, profile), its own install-server client, crypto object and window
// host, so no object that keeps an error state is used by two threads; it shares only the
// console (messages, ordered output) and the install log. While it runs, the road's own output
// is held, so the road reads as the one that fetches every container first.
#include <memory>

#include "app/console/console_desktop.h"
#include "app/console/install_log.h"
#include "app/console/logged_platform.h"
#include "app/console/ordered_output.h"
#include "app/console/printed_prompt.h"
#include "app/console/progress_view.h"
#include "net/container_prefetch.h"
#include "net/container_updates.h"
#include "net/release_list_verifier.h"
#include "net/setup_http_client.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "util/config.h"
#include "util/qnl_disk.h"
#include "util/settings_store.h"

namespace zov::console {

class DownloadStage {
 public:
  // `options` find the same registry and drive map as the road's adapters (default: from the
  // environment, as the road's).
  DownloadStage(Ui& ui, OrderedOutput& out, InstallLog& log, bool terminal, UpdateSession& session,
                const PosixOptions& options = {});
  DownloadStage(const DownloadStage&) = delete;
  DownloadStage& operator=(const DownloadStage&) = delete;

  // Hand it to the road's ContainerUpdates (SetPrefetch).
  ContainerPrefetch& Prefetch() { return *prefetch_; }
  // The window host its transfers run on.
  ConsoleDesktop& Desktop() { return desktop_; }

 private:
  PosixPlatform posix_;
  LoggedPlatform logged_;
  Platform& platform_;
  ConsoleDesktop desktop_;
  ProgressView progress_;
  SettingsStore settings_;
  Config config_;
  CurlInternet internet_;
  OpenSslCrypto crypto_;
  SetupHttpClient http_;
  QNLDisk disk_;
  PrintedPrompt prompt_;
  SqliteContainerTable table_;  // the previous copies a changed container is rebuilt from
  ReleaseListVerifier verifier_;
  ContainerUpdates updates_;
  std::unique_ptr<ContainerPrefetch> prefetch_;
};

}  // namespace zov::console
