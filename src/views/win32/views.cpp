/*
 * Binds window-procedure names to factories that build their Windows views on the desktop. Each
 * factory checks the procedure's concrete type with dynamic_cast and builds the matching view, or
 * returns nullptr when the type does not match. The IDE, container-extraction and network windows
 * get views only in builds that define their macros. Factories that need the ViewContext capture a
 * copy of it. That copy holds only pointers, so the objects they point to must stay alive for as
 * long as the desktop may build views.
 */
#include "views/win32/views.h"

#include "shell/command_menu.h"
#include "shell/splash.h"
#include "views/win32/command_menu_view.h"
#include "views/win32/small_views.h"
#if defined(ZOV_IDE_AVAILABLE)
#include "ide/display_out_put.h"
#include "views/win32/ide_root_view.h"
#endif
#if defined(ZOV_CONTAINERS_AVAILABLE)
#include "containers/extraction_window.h"
#include "views/win32/extraction_view.h"
#endif
#if defined(ZOV_NET_AVAILABLE)
#include "net/http_window.h"
#endif

namespace zov::win32 {

void RegisterViews(Win32Desktop& desktop, const ViewContext& context) {
  desktop.RegisterView(
      std::string(ZOVHTTPSSetupMain::kName),
      [context](WindowProcedure& p, Win32WindowHost& host) -> std::unique_ptr<WindowView> {
        // A procedure registered under this name but of another type yields no view instead of a
        // bad cast.
        auto* main = dynamic_cast<ZOVHTTPSSetupMain*>(&p);
        if (main == nullptr) return nullptr;
        return std::make_unique<CommandMenuView>(*main, host, context);
      });
  desktop.RegisterView(
      std::string(SplashWindow::kName),
      [](WindowProcedure& p, Win32WindowHost& host) -> std::unique_ptr<WindowView> {
        auto* splash = dynamic_cast<SplashWindow*>(&p);
        if (splash == nullptr) return nullptr;
        return std::make_unique<SplashView>(*splash, host);
      });
#if defined(ZOV_IDE_AVAILABLE)
  // The IDE root view is built from the DisplayOutPut procedure and, like the command menu,
  // receives the shared context.
  desktop.RegisterView(
      std::string(DisplayOutPut::kName),
      [context](WindowProcedure& p, Win32WindowHost& host) -> std::unique_ptr<WindowView> {
        auto* step1 = dynamic_cast<DisplayOutPut*>(&p);
        if (step1 == nullptr) return nullptr;
        return std::make_unique<IdeRootView>(*step1, host, context);
      });
#endif
#if defined(ZOV_CONTAINERS_AVAILABLE)
  desktop.RegisterView(
      std::string(extraction::kProcedureName),
      [](WindowProcedure& p, Win32WindowHost& host) -> std::unique_ptr<WindowView> {
        auto* window = dynamic_cast<ExtractionWindow*>(&p);
        if (window == nullptr) return nullptr;
        return std::make_unique<ExtractionView>(*window, host);
      });
#endif
#if defined(ZOV_NET_AVAILABLE)
  desktop.RegisterView(
      HttpWindow::kName,
      [](WindowProcedure& p, Win32WindowHost& host) -> std::unique_ptr<WindowView> {
        auto* transfer = dynamic_cast<HttpWindow*>(&p);
        if (transfer == nullptr) return nullptr;
        return std::make_unique<TransferView>(*transfer, host);
      });
#endif
}

}  // namespace zov::win32
