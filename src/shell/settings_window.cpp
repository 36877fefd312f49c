/*
 * Runs the settings window over the "Config" section: Load copies each entry's stored text into a
 * Field, the view passes edits in through SetText, and button events drive TestConnection or
 * Accept. The test hands the entered texts to a ConnectionTester; VersionListTest lays them over a
 * throwaway SettingsStore, builds a Config and an HTTP client from it, and fetches one release's
 * version list into a folder under the user's local app data. Accept checks every changed,
 * non-blank field before it writes any.
 */
#include "shell/settings_window.h"

#include "shell/dialog_close.h"

#include "net/setup_http_client.h"
#include "platform/shell.h"
#include "util/qnl_disk.h"
#include "util/text.h"

namespace zov {

namespace {

// The trial's fetch shows no status prompt: the window's own result line says what happened.
class QuietPrompt : public DownloadPrompt {
 public:
  void ShowPrompt(std::string_view, bool) override {}
  void SetPromptText(std::string_view) override {}
  void RefreshPrompt() override {}
  void RefreshWindow() override {}
};

// Joins the lines with "\n" between them and none at the end: {"a","b"} gives "a\nb".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

bool VersionListTest::Test(const std::map<std::string, std::string>& entered, std::string& result) {
  // A trial store over the same registry and base key; the overrides go into it alone, so nothing
  // entered is written.
  SettingsStore trial(store_.GetRegistry(), store_.BaseKey());
  for (const auto& [name, text] : entered) trial.Override(Config::kSection, name, Trim(text));
  Config config(trial);
  const std::string server = config.ServerUrl();
  // The server address is checked before any folder or fetch is touched; a problem text ends the
  // test as a failure.
  if (std::string problem = HttpsUrlProblem(server); !problem.empty()) {
    result = "ServerUrl: " + problem;
    return false;
  }
  const ReleaseFiles* files = FindReleaseFiles(release_);
  const std::string own = platform_.shell.SpecialFolder(csidl::kLocalAppData);
  if (files == nullptr || RTrim(own).empty()) {
    result = "No folder of your own to fetch the version list into.";
    return false;
  }
  QNLDisk disk(platform_);
  const std::string folder = QNLDisk::AppendBackslash(own) + "zovsetup\\connection test\\";
  disk.CreateDirectoryPath(folder);
  const std::string local = folder + std::string(files->versionList);
  // A file left by an earlier test is removed, so only this fetch can count as an arrival.
  disk.RemoveFile(local);

  SetupHttpClient http(platform_, internet_, desktop_, config);
  QuietPrompt prompt;
  UpdateSession session;
  ContainerUpdates updates(http, disk, desktop_.GetUi(), prompt, session, {}, {});
  std::vector<std::string> lines;
  updates.SetRefusalReport([&lines](const std::string& line) { lines.push_back(line); });
  const bool fetched = updates.FetchServerFile(files->listFolder, local);
  int64_t size = -1;
  // Arrival needs a successful fetch and a non-empty file; an empty file still fails.
  const bool arrived = fetched && platform_.files.GetSize(local, size) && size > 0;
  disk.RemoveFile(local);
  std::string url = RTrim(files->listFolder) + std::string(files->versionList);
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  url = server + url;
  if (arrived) {
    result =
        "Connection OK: " + url + " sent the version list (" + std::to_string(size) + " bytes).";
    return true;
  }
  if (lines.empty()) lines.push_back("Cannot fetch " + url + ": the file did not arrive");
  result = Joined(lines);
  return false;
}

const SettingsWindow::Field* SettingsWindow::FindField(std::string_view name) const {
  for (const Field& f : fields_)
    if (IEquals(f.entry->name, name)) return &f;
  return nullptr;
}

// Every field whose name matches, ignoring case, gets the text, whereas FindField returns only the
// first match.
void SettingsWindow::SetText(std::string_view name, std::string_view text) {
  for (Field& f : fields_)
    if (IEquals(f.entry->name, name)) f.text = std::string(text);
}

// A secret shows only whether a value is stored; a non-secret with stored text shows nothing,
// otherwise its effective value or "(none)".
std::string SettingsWindow::Placeholder(const Field& field) {
  if (field.entry->secret) return editor_.IsSet(*field.entry) ? "(kept)" : "(built in)";
  if (!field.original.empty()) return {};
  const std::string value = editor_.Effective(*field.entry);
  return value.empty() ? "(none)" : value;
}

void SettingsWindow::Load() {
  fields_.clear();
  for (const ConfigEntry& entry : ConfigEntries()) {
    Field f;
    f.entry = &entry;
    // A secret is never shown; a blank entry keeps it.
    if (!entry.secret) f.original = editor_.Stored(entry);
    f.text = f.original;
    fields_.push_back(std::move(f));
  }
  result_.clear();
  resultState_ = 0;
}

void SettingsWindow::TestConnection(WindowHost& host) {
  std::map<std::string, std::string> entered;
  for (const Field& f : fields_) {
    // A blank secret is left out, so the trial keeps the stored or built-in secret; blank
    // non-secrets go in and fall back to the default.
    if (f.entry->secret && Trim(f.text).empty()) continue;
    entered[std::string(f.entry->name)] = f.text;
  }
  result_ = "Testing the connection...";
  resultState_ = 0;
  // Redrawn before the blocking test, so the waiting text shows while it runs.
  host.Redraw(kResult);
  host.GetUi().SetWaitCursor(true);
  const bool ok = tester_.Test(entered, result_);
  host.GetUi().SetWaitCursor(false);
  resultState_ = ok ? 1 : -1;
  host.Redraw(kResult);
}

void SettingsWindow::Accept(WindowHost& host) {
  std::string problems;
  for (Field& f : fields_) {
    f.problem.clear();
    const std::string text = Trim(f.text);
    // Unchanged and blank texts skip the check; a blank means a reset, which the second pass
    // handles.
    if (text == Trim(f.original) || text.empty()) continue;
    if (!editor_.Check(*f.entry, text, f.problem))
      problems += std::string(f.entry->name) + ": " + f.problem + "|";
  }
  if (!problems.empty()) {
    host.Redraw();
    host.GetUi().Message("These settings were not saved:|" + problems, kCaption,
                         MsgIcon::Exclamation, MsgButtons::Ok);
    return;
  }
  std::string failed;
  for (Field& f : fields_) {
    const std::string text = Trim(f.text);
    if (text == Trim(f.original)) continue;
    std::string reason;
    if (text.empty()) {
      // Blank: the default again; a secret left blank keeps what it was.
      if (!f.entry->secret && !editor_.Unset(*f.entry)) failed += std::string(f.entry->name) + "|";
    } else if (!editor_.Set(*f.entry, text, reason)) {
      failed += std::string(f.entry->name) + ": " + reason + "|";
    }
  }
  if (!failed.empty()) {
    host.GetUi().Message("These settings could not be written:|" + failed, kCaption,
                         MsgIcon::Exclamation, MsgButtons::Ok);
    return;
  }
  saved_ = true;
  host.Close();
}

bool SettingsWindow::HandleEvent(WindowHost& host, const WindowEvent& e) {
  switch (e.kind) {
    case EventKind::Opened:
      Load();
      saved_ = false;
      host.Redraw();
      return true;
    case EventKind::Accepted:
      if (e.control == kTest) {
        TestConnection(host);
      } else if (e.control == kOk) {
        Accept(host);
      } else if (e.control == kCancel) {
        host.Close();
      } else {
        return false;
      }
      return true;
    default:
      return CloseOnDialogEnd(host, e);
  }
}

}  // namespace zov
