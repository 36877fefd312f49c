#include "app/program.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <cstdlib>
#include <iostream>

#include "containers/touch_log.h"
#include "platform/bench_stamp.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/desktop/detached_start.h"
#include "platform/posix/desktop/process_user.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qt_desktop.h"
#include "shell/command_menu.h"
#include "shell/dll_registration.h"
#include "shell/identity.h"
#include "shell/settings_window.h"
#include "shell/setup_program.h"
#include "shell/setup_steps.h"
#include "shell/startup.h"
#include "shell/verify_window.h"
#include "views/views.h"

// The pictures are linked from a static library, so their registration is asked for by name.
static void InitPictures() {
  Q_INIT_RESOURCE(pictures);
}

namespace zov::app {

namespace {

// The restart event: the program's own executable anew, then this process ends at once,
// without the closing sequence.
void RestartProgram() {
  BenchStamp("restart asked");
  StartDetached(QCoreApplication::applicationFilePath().toStdString());
  BenchStamp("process ending");
  std::_Exit(0);
}

}  // namespace

void PrepareProcess() {
  // The web engine's sandbox cannot run for the superuser; for everybody else it stays on.
  if (RunningAsSuperUser()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Without a graphics device (a virtual frame buffer, no display at all) the engine draws in
  // software.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform == "offscreen" || qEnvironmentVariableIsSet("ZOV_SOFTWARE_RENDERING")) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu")) flags += " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  InitPictures();
}

struct Program::Impl {
  explicit Impl(Platform& inner)
      : touching(inner),
        objects(touching.Get()),
        table(&touching.Get().files),
        program(touching, objects, inner.clock,
                {desktop, internet, crypto, table, &RestartProgram}) {
    qt::ViewContext context;
    context.positions = &objects.Positions();
    context.config = &objects.GetConfig();
    context.reporter = &objects.Reporter();
    context.restart = &RestartProgram;
    qt::RegisterViews(desktop, context);

    // The verify window: on this system the tray menu offers it.
    program.Window().Operations().verifyToolkit = [this](std::string_view release) {
      ReleaseToolkitChecker checker(program.Steps(), objects, std::string(release));
      VerifyWindow verify(checker);
      desktop.RunModal(verify);
    };
    // The settings window: on this system the desktop program has it.
    program.Window().Operations().openSettings = [this] {
      Platform& p = touching.Get();
      // The connection test fetches the version list of the release last chosen in a menu.
      const std::string release = program.Window().Context().selectedRelease;
      VersionListTest tester(p, internet, desktop, objects.GetConfig().Store(),
                             release.empty() ? "c11" : release);
      SettingsWindow settings(objects.GetConfig().Store(), p.files, crypto, tester);
      desktop.RunModal(settings);
      return settings.Saved();
    };
  }

  // The platform whose changes each step notes for an uninstall of the toolkit.
  TouchingPlatform touching;
  // Created first, released last: the program-wide objects of start-up.
  ProgramObjects objects;
  // The adapters the steps need besides the platform's; the window's client uses them.
  CurlInternet internet;
  OpenSslCrypto crypto;
  SqliteContainerTable table;
  qt::QtDesktop desktop;
  SetupProgram program;
};

Program::Program(Platform& platform) : impl_(std::make_unique<Impl>(platform)) {
  QApplication::setWindowIcon(qt::Icon(identity::kDefaultIcon));
}

Program::~Program() = default;

int Program::Run() {
  return impl_->program.Run();
}

ProgramObjects& Program::Objects() {
  return impl_->objects;
}
qt::QtDesktop& Program::Desktop() {
  return impl_->desktop;
}
ZOVHTTPSSetupMain& Program::Window() {
  return impl_->program.Window();
}

void SetProgramIdentity() {
  const QString name =
      QString::fromUtf8(identity::kApplicationName.data(), identity::kApplicationName.size());
  QApplication::setApplicationName(name);
  // The entry is installed as "<name>.desktop"; its StartupWMClass is this name as well.
  QGuiApplication::setDesktopFileName(name);
}

int RunProgram() {
  SetProgramIdentity();
  PosixPlatform posix;
  // The prefix in use goes to the log; one that cannot be used stops the program with one clear
  // message rather than letting every registry step fail unseen.
  std::cerr << "zovhttpssetup28: " << posix.Prefix().Describe() << "\n";
  if (std::string error; !posix.CheckPrefix(error)) {
    std::cerr << "zovhttpssetup28: " << error << "\n";
    QMessageBox::critical(nullptr, QStringLiteral("ZOVHTTPS SETUP"), QString::fromStdString(error));
    return 1;
  }
  Program program(posix.Get());
  program.Desktop().WatchSignals();
  return program.Run();
}

}  // namespace zov::app
