// Opens one of the program's progress windows on real work, for the screenshots script:
//   zov_window_gallery extract CONTAINER TARGETDIR
//     unpacks a container into a folder through the extraction window, as STEP 3 does per
//     container;
//   zov_window_gallery transfer BASEURL FOLDER FILE LOCALDIR
//     fetches a file from the install server through the transfer window, as STEP 4 does.
// Paths are host paths; the server's CA is the extra CA of the settings.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/program.h"
#include "containers/extraction_window.h"
#include "net/qnl_http.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "platform/qt/qt_desktop.h"
#include "shell/startup.h"
#include "views/views.h"

int main(int argc, char** argv) {
  zov::app::PrepareProcess();
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "extract" && argc == 4) && !(mode == "transfer" && argc == 6)) {
    std::fprintf(stderr,
                 "usage: zov_window_gallery extract CONTAINER TARGETDIR\n"
                 "       zov_window_gallery transfer BASEURL FOLDER FILE LOCALDIR\n");
    return 2;
  }
  zov::PosixPlatform posix;
  zov::Platform& platform = posix.Get();
  zov::ProgramObjects objects(platform);
  zov::qt::QtDesktop desktop;
  zov::qt::ViewContext views;
  views.positions = &objects.Positions();
  views.config = &objects.GetConfig();
  views.reporter = &objects.Reporter();
  zov::qt::RegisterViews(desktop, views);

  if (mode == "transfer") {
    zov::CurlInternet internet;
    zov::QNLHTTP client(platform, internet, desktop, objects.GetConfig());
    client.ClearHeaders();
    client.BuildFileHeaders(argv[4], argv[3]);
    client.SetChunkSize(262144);
    client.SetDisplayErrors(true);
    client.SetUnattended(true);
    const bool ok =
        client.Download(argv[2], std::string(argv[3]) + argv[4], platform.files.ToWindows(argv[5]));
    std::printf("result %d %d %s\n", ok ? 1 : 0, client.ErrorCode(), client.ErrorText().c_str());
    return ok ? 0 : 1;
  }

  zov::OpenSslCrypto crypto;
  zov::SqliteContainerTable table(&platform.files);
  zov::ExtractionContext context{platform,
                                 desktop,
                                 crypto,
                                 table,
                                 objects.Positions(),
                                 objects.Ini().Settings(),
                                 objects.GetConfig(),
                                 [] {}};
  const std::string container = platform.files.ToWindows(argv[2]);
  const std::string target = platform.files.ToWindows(argv[3]);
  const std::string name = container.substr(container.find_last_of('\\') + 1);
  const int result =
      zov::BulkFileDeContainerizeWithProgress(context, name, container, target, "NAME *");
  std::printf("result %d\n", result);
  return 0;
}
