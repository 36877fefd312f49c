// The settings window on the virtual desktop: what it shows, what OK writes and refuses, what
// Cancel keeps, and the connection test against an address where nothing answers.
#include "shell/settings_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/loopback_port.h"
#include "support/test_crypto.h"
#include "support/test_internet.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"

namespace zov {
namespace {

// Registry key under the current user where the store keeps its "Config" section; Stored reads
// values back from it.
constexpr const char* kConfigKey = "software\\zov\\zovhttpssetup\\config";

class SettingsWindowTest : public ::testing::Test {
 protected:
  // Runs the window; `user` acts once while it waits (typing, then a button), and returns true
  // to act again at the next wait.
  void Run(std::function<bool(test::VirtualHost&, SettingsWindow&)> user) {
    // Only a SettingsWindow waiting for input is handed to the user callback; any other procedure,
    // such as the message box that OK raises, makes the hook return false and do nothing. When the
    // callback returns false the host is closed, which ends RunModal.
    desktop_.onIdle = [&](test::VirtualHost& host) {
      auto* w = dynamic_cast<SettingsWindow*>(&host.Procedure());
      if (w == nullptr) return false;
      if (!user(host, *w)) host.Close();
      return true;
    };
    desktop_.RunModal(window_);
  }
  std::string Stored(const std::string& name) {
    // Reads as text, and a missing value comes back empty, as the checks below rely on.
    return platform_.GetRegistry().ReadString(Hive::CurrentUser, kConfigKey, name);
  }

  // Members are built in the order declared, and each later one takes references to the earlier
  // ones, so that order has to stay.
  test::TestPlatform platform_;
  test::VirtualDesktop desktop_{platform_.GetClock()};
  SettingsStore store_{platform_.GetRegistry()};
  test::TestCrypto crypto_;
  test::TestInternet internet_;
  VersionListTest tester_{platform_.Get(), internet_, desktop_, store_};
  SettingsWindow window_{store_, platform_.GetFiles(), crypto_, tester_};
};

TEST_F(SettingsWindowTest, ShowsEverySettingWithItsExplanationAndNoSecret) {
  store_.PutSetting("Config", "ServerUrl", "https://install.example/");
  store_.PutSetting("Config", "ContainerPasskey", "never shown");
  // The callback closes the window at its first wait, so only what it showed on opening is
  // checked.
  Run([](test::VirtualHost&, SettingsWindow&) { return false; });
  ASSERT_EQ(window_.Fields().size(), ConfigEntries().size());
  for (const auto& f : window_.Fields()) EXPECT_FALSE(f.entry->explanation.empty());
  EXPECT_EQ(window_.FindField("ServerUrl")->text, "https://install.example/");
  // The stored passkey never reaches the field; the "(kept)" placeholder says a value is already
  // stored.
  EXPECT_EQ(window_.FindField("ContainerPasskey")->text, "");
  EXPECT_EQ(window_.Placeholder(*window_.FindField("ContainerPasskey")), "(kept)");
  // A setting left at its default shows the default as a hint, not as a value.
  EXPECT_EQ(window_.FindField("Mask")->text, "");
  EXPECT_EQ(window_.Placeholder(*window_.FindField("Mask")), "90");
  EXPECT_FALSE(window_.Saved());
}

// First pass: a non-https address, a mask of 0 and a valid TransferTick. Nothing is written, not
// even the valid value, until all pass. Second pass: the address is trimmed and a blank mask
// deletes the stored value.
TEST_F(SettingsWindowTest, OkRefusesWrongValuesByNameAndWritesNothingUntilAllPass) {
  store_.PutSetting("Config", "ServerUrl", "https://old.example/");
  store_.PutSetting("Config", "Mask", "77");
  int step = 0;
  Run([&](test::VirtualHost& host, SettingsWindow& w) {
    switch (step++) {
      case 0:
        w.SetText("ServerUrl", "http://new.example/");
        w.SetText("Mask", "0");
        w.SetText("TransferTick", "5");
        host.Inject({EventKind::Accepted, 0, std::string(SettingsWindow::kOk)});
        return true;
      case 1:
        // Still open, nothing written, each refused entry says why.
        EXPECT_FALSE(host.Closed());
        EXPECT_EQ(Stored("ServerUrl"), "https://old.example/");
        EXPECT_EQ(Stored("TransferTick"), "");
        EXPECT_EQ(w.FindField("ServerUrl")->problem, "the address must start with https://");
        EXPECT_EQ(w.FindField("Mask")->problem, "must be from 1 to 255");
        EXPECT_EQ(w.FindField("TransferTick")->problem, "");
        w.SetText("ServerUrl", " https://new.example ");
        w.SetText("Mask", "");  // blank: back to the default
        host.Inject({EventKind::Accepted, 0, std::string(SettingsWindow::kOk)});
        return true;
      default:
        // Reached only if the second OK also left the window open.
        ADD_FAILURE() << "the window stayed open";
        return false;
    }
  });
  ASSERT_EQ(desktop_.ScriptUi().Messages().size(), 1u);
  // One message lists each refused setting with its reason, each item ending in "|".
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].text,
            "These settings were not saved:|ServerUrl: the address must start with https://|"
            "Mask: must be from 1 to 255|");
  EXPECT_TRUE(window_.Saved());
  EXPECT_EQ(Stored("ServerUrl"), "https://new.example");
  EXPECT_EQ(Stored("TransferTick"), "5");
  RegValue mask;
  // The blank mask removed the value, so the default applies again.
  EXPECT_FALSE(platform_.GetRegistry().Read(Hive::CurrentUser, kConfigKey, "Mask", mask));
}

TEST_F(SettingsWindowTest, CancelEscapeTheTitleBarAndTheEndOfTheProgramKeepEverything) {
  // Cancel button, Escape (alert key 27), the title-bar close request and the posted close event;
  // the same window and store are reused, and the address is reset before each pass.
  for (const char* how : {"cancel", "escape", "close", "end"}) {
    SCOPED_TRACE(how);
    store_.PutSetting("Config", "ServerUrl", "https://old.example/");
    bool acted = false;
    Run([&](test::VirtualHost& host, SettingsWindow& w) {
      if (acted) {
        ADD_FAILURE() << "the window stayed open";
        return false;
      }
      acted = true;
      w.SetText("ServerUrl", "https://other.example/");
      w.SetText("ContainerPasskey", "typed but cancelled");
      const std::string h = how;
      if (h == "cancel")
        host.Inject({EventKind::Accepted, 0, std::string(SettingsWindow::kCancel)});
      else if (h == "escape")
        host.Inject({EventKind::AlertKey, 27, {}});
      else if (h == "close")
        host.Inject({EventKind::CloseRequest, 0, {}});
      else
        host.PostEvent(event::kCloseWindow);
      return true;
    });
    EXPECT_FALSE(window_.Saved());
    EXPECT_EQ(Stored("ServerUrl"), "https://old.example/");
    // The passkey typed before closing is never written.
    EXPECT_EQ(Stored("ContainerPasskey"), "");
  }
}

// How each system's internet port names a connection nobody takes: WinINet tells no refusal
// from another failure to connect.
#if defined(_WIN32)
constexpr const char* kRefused = "cannot connect";
#else
// Ending of the failure text when nothing listens on the port.
constexpr const char* kRefused = "connection refused";
#endif

// The test tries the entered values without storing them, and shows why it failed.
TEST_F(SettingsWindowTest, TestConnectionTriesTheEnteredServerAndSaysWhy) {
  // A port with nothing listening, so the test fails to connect without waiting on a real server;
  // 0 means none was found.
  const int port = test::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string server = "https://127.0.0.1:" + std::to_string(port) + "/";
  struct Case {
    std::string entered, result;
  };
  // The fetched address is the entered server plus the version-list path; an http address fails
  // validation before any connection, with the reason named.
  const std::vector<Case> cases = {
      {server, "Cannot fetch " + server + "v28c11/zovversionc11.txt: " + kRefused},
      {"http://127.0.0.1/", "ServerUrl: the address must start with https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    int step = 0;
    Run([&](test::VirtualHost& host, SettingsWindow& w) {
      if (step++ > 0) return false;
      w.SetText("ServerUrl", c.entered);
      host.Inject({EventKind::Accepted, 0, std::string(SettingsWindow::kTest)});
      return true;
    });
    // -1 is the failed state; the result text only has to start with the expected reason.
    EXPECT_EQ(window_.ResultState(), -1);
    EXPECT_EQ(window_.Result().rfind(c.result, 0), 0u) << window_.Result();
    EXPECT_EQ(Stored("ServerUrl"), "");
    EXPECT_FALSE(window_.Saved());
  }
}

}  // namespace
}  // namespace zov
