/*
 * Registers one factory per window name with the Qt desktop. Each factory downcasts the procedure
 * it is given to the type that name belongs to and returns nullptr when the cast fails, so a name
 * paired with the wrong procedure gets no view. Windows for the IDE, containers and networking are
 * registered only when their build option is defined. The command menu and IDE root factories keep
 * a copy of the context, so it need not outlive this call.
 */
#include "views/views.h"

#include "views/command_menu_view.h"
#include "views/extraction_view.h"
#include "views/ide_root_view.h"
#include "views/settings_view.h"
#include "views/splash_view.h"
#include "views/transfer_view.h"
#include "views/verify_view.h"

namespace zov::qt {

void RegisterViews(QtDesktop& desktop, const ViewContext& context) {
  // Captured by value: the factory can run long after this function has returned.
  desktop.RegisterView(
      std::string(ZOVHTTPSSetupMain::kName),
      [context](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
        // A failed cast means the name was matched with some other procedure type; returning
        // nullptr leaves that window without a view instead of misusing the procedure.
        auto* main = dynamic_cast<ZOVHTTPSSetupMain*>(&p);
        if (main == nullptr) return nullptr;
        return std::make_unique<CommandMenuView>(*main, host, context);
      });
  desktop.RegisterView(std::string(SplashWindow::kName),
                       [](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
                         auto* splash = dynamic_cast<SplashWindow*>(&p);
                         if (splash == nullptr) return nullptr;
                         return std::make_unique<SplashView>(*splash, host);
                       });
  desktop.RegisterView(std::string(SettingsWindow::kName),
                       [](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
                         auto* settings = dynamic_cast<SettingsWindow*>(&p);
                         if (settings == nullptr) return nullptr;
                         return std::make_unique<SettingsView>(*settings, host);
                       });
  desktop.RegisterView(std::string(VerifyWindow::kName),
                       [](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
                         auto* verify = dynamic_cast<VerifyWindow*>(&p);
                         if (verify == nullptr) return nullptr;
                         return std::make_unique<VerifyView>(*verify, host);
                       });
#if defined(ZOV_IDE_AVAILABLE)
  desktop.RegisterView(
      std::string(DisplayOutPut::kName),
      [context](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
        auto* step1 = dynamic_cast<DisplayOutPut*>(&p);
        if (step1 == nullptr) return nullptr;
        return std::make_unique<IdeRootView>(*step1, host, context);
      });
#endif
#if defined(ZOV_CONTAINERS_AVAILABLE)
  desktop.RegisterView(std::string(extraction::kProcedureName),
                       [](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
                         auto* window = dynamic_cast<ExtractionWindow*>(&p);
                         if (window == nullptr) return nullptr;
                         return std::make_unique<ExtractionView>(*window, host);
                       });
#endif
#if defined(ZOV_NET_AVAILABLE)
  // Unlike the others, this name is passed without a std::string conversion.
  desktop.RegisterView(HttpWindow::kName,
                       [](WindowProcedure& p, QtWindowHost& host) -> std::unique_ptr<WindowView> {
                         auto* transfer = dynamic_cast<HttpWindow*>(&p);
                         if (transfer == nullptr) return nullptr;
                         return std::make_unique<TransferView>(*transfer, host);
                       });
#endif
}

}  // namespace zov::qt
