#pragma once
// The settings window "ZOVSETTINGS": the settings of section "Config" with a line of explanation
// each, a connection test that fetches a version list from the entered server, and OK/Cancel.
// OK checks every changed value the way the program reads it and writes nothing unless all of
// them pass; Cancel writes nothing.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/container_updates.h"
#include "platform/internet.h"
#include "platform/platform.h"
#include "platform/window_host.h"
#include "util/config_entries.h"
#include "util/settings_store.h"

namespace zov {

class Crypto;

// Runs the version-list fetch with entered settings (they are tried, not stored).
class ConnectionTester {
 public:
  virtual ~ConnectionTester() = default;
  // `entered`: setting name to text (blank: the default). True when the list arrived; `result`
  // says what happened in one or more lines.
  virtual bool Test(const std::map<std::string, std::string>& entered, std::string& result) = 0;
};

// The real test: the fetch of STEP 2 for one release, into a folder of the user's own, with a
// client made for the trial.
class VersionListTest : public ConnectionTester {
 public:
  VersionListTest(Platform& platform, Internet& internet, Desktop& desktop, SettingsStore& store,
                  std::string release = "c11")
      : platform_(platform),
        internet_(internet),
        desktop_(desktop),
        store_(store),
        release_(std::move(release)) {}
  bool Test(const std::map<std::string, std::string>& entered, std::string& result) override;
  void SetRelease(std::string release) { release_ = std::move(release); }

 private:
  Platform& platform_;
  Internet& internet_;
  Desktop& desktop_;
  SettingsStore& store_;
  std::string release_;
};

class SettingsWindow : public WindowProcedure {
 public:
  static constexpr std::string_view kName = "ZOVSETTINGS";
  static constexpr std::string_view kCaption = "ZOVHTTPS SETUP Settings";
  static constexpr std::string_view kTest = "?BUTTON:TESTCONNECTION";
  static constexpr std::string_view kOk = "?BUTTON:OK";
  static constexpr std::string_view kCancel = "?BUTTON:CANCEL";
  static constexpr std::string_view kResult = "?TESTRESULT";
  // The entry of a setting is "?ENTRY:" and its name.
  static std::string EntryControl(std::string_view name) { return "?ENTRY:" + std::string(name); }

  struct Field {
    const ConfigEntry* entry = nullptr;
    std::string text;      // as entered
    std::string original;  // as stored when the window opened
    std::string problem;   // why the entered text is refused; empty when it is not
  };

  SettingsWindow(SettingsStore& store, Files& files, Crypto& crypto, ConnectionTester& tester)
      : editor_(store, files, crypto), tester_(tester) {}

  std::string_view WindowName() const override { return kName; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  // The view hands over what the user typed before it delivers a button.
  void SetText(std::string_view name, std::string_view text);
  const std::vector<Field>& Fields() const { return fields_; }
  const Field* FindField(std::string_view name) const;
  // What the built-in default of a setting is, for the view's placeholder.
  std::string Placeholder(const Field& field);
  const std::string& Result() const { return result_; }
  // 1 passed, -1 failed, 0 not run.
  int ResultState() const { return resultState_; }
  bool Saved() const { return saved_; }

 private:
  void Load();
  void TestConnection(WindowHost& host);
  void Accept(WindowHost& host);
  ConfigEditor editor_;
  ConnectionTester& tester_;
  std::vector<Field> fields_;
  std::string result_;
  int resultState_ = 0;
  bool saved_ = false;
};

}  // namespace zov
