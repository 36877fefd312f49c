/*
 * Points the toolkit at the IDE root of one release and reports what the registry then holds.
 * DeriveReleaseNames turns the release code into every key, value name and file name used here.
 * WriteSettings writes the registry values to both hives and the entries of the template INI;
 * SetReleaseRoot and ApplyReleaseRoot wrap it for the interactive and silent cases. ReportLines
 * reads the same registry values back for the window and log reports. ProcessSetupSwitches chooses
 * a release from a switch string, writes the log, records its path in lastLogPath_ for
 * LastLogPath, and applies the registered root.
 */
#include "ide/registry_pointing.h"

#include <array>
#include <cctype>

#include "ide/banners.h"
#include "ide/release_names.h"
#include "util/text.h"

namespace zov {

namespace {

constexpr std::string_view kToolsKey = "SOFTWARE\\ZOVToolsAll";
// The trailing backslash lets the IDE key name be appended directly, as in
// SOFTWARE\SoftVelocity\Clarion91.
constexpr std::string_view kVendorKey = "SOFTWARE\\SoftVelocity\\";

struct SwitchRelease {
  std::string_view sw;
  std::string_view release;
};

// Looked for in this order; the first one present decides.
constexpr std::array<SwitchRelease, 4> kSwitches{{
    {"--info91", "C91"},
    {"--info10", "C10"},
    {"--info11", "C11"},
    {"--infor111", "C111"},
}};

// A switch counts only as a whole word: "--info111" does not name "--info11".
bool HasSwitch(std::string_view text, std::string_view sw) {
  // Every occurrence is tried, and only the character after it is checked. In "--info111",
  // "--info11" is followed by '1', so it does not count and the search goes on.
  for (size_t pos = text.find(sw); pos != std::string_view::npos; pos = text.find(sw, pos + 1)) {
    size_t end = pos + sw.size();
    if (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

}  // namespace

std::string RegistryPointing::ReleaseOfSwitches(std::string_view switches) {
  // The text is lower-cased, so "--INFO91" matches. With several switches the table order decides:
  // "--info10 --info91" gives C91.
  std::string text = Lower(RTrim(switches));
  for (const auto& s : kSwitches)
    if (HasSwitch(text, s.sw)) return std::string(s.release);
  return {};
}

void RegistryPointing::WriteBothHives(std::string_view key, std::string_view name,
                                      std::string_view data) {
  // A hive that cannot be written (the machine hive without administrator rights) is skipped.
  Registry& reg = disk_.GetRegistry();
  // The current user's hive is written first and then the machine's. Trailing blanks are trimmed
  // from key, name and data.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine})
    reg.WriteString(hive, RTrim(key), RTrim(name), RTrim(data));
}

void RegistryPointing::WriteSettings(std::string_view root, std::string_view code,
                                     bool alternateKey) {
  const ReleaseNames n = DeriveReleaseNames(code);
  // Every value below uses this lowered root with trailing blanks cut. The folders are appended
  // directly to it, so it must end with a backslash.
  const std::string r = Lower(RTrim(root));

  WriteBothHives(kToolsKey, n.rootSetting, r);
  WriteBothHives(kToolsKey, n.installSetting, r);
  WriteBothHives("SOFTWARE\\zov", "zovsnapedit", r);
  WriteBothHives("SOFTWARE\\root", "zovsnapedit", r);
  // For C91 the key is SOFTWARE\zov\qnlcmp91\file and the value is the root followed by
  // accessory\qnl\qnlcmpc91.tps.
  WriteBothHives("SOFTWARE\\zov\\" + n.componentName + "\\file", "NAME:QNLCmp",
                 r + "accessory\\qnl\\" + n.componentTable);
  WriteBothHives(kToolsKey, n.appsSetting, r + "qnlapps\\");
  WriteBothHives(std::string(kVendorKey) + n.ideKey, "root", r);
  // Only C91 and C111 have an alternate key, and only the interactive SET writes it.
  if (alternateKey && !n.alternateIdeKey.empty())
    WriteBothHives(std::string(kVendorKey) + n.alternateIdeKey, "root", r);

  // The nine template entries; the profile writer creates the file but not its folder.
  Profile& profile = disk_.GetPlatform().profile;
  // For C91 this is the root followed by accessory\bin\qnl91tpl.ini.
  const std::string ini = r + "accessory\\bin\\" + n.templateIni;
  const std::string apps = r + "qnlapps\\";
  // All values use the lowered root except CONFIGDIRARGUMENTS, which takes the root trimmed on
  // both sides with its case kept.
  const std::pair<std::string_view, std::string> entries[] = {
      {"LOGOIMAGE", r + "accessory\\images\\" + "zovlogo001.gif"},
      {"HTMLLOCATION", r + "accessory\\qnl\\" + "html\\"},
      {"RUNLOCATION", r + "accessory\\bin\\" + "imagecfg.exe -a 0x1"},
      {"PrevJobFile", r + "accessory\\qnl\\" + n.componentTable},
      {"QnlAppsDir", apps},
      {"CONFIGDIRARGUMENTS", "/ConfigDir=" + Trim(root) + "data\\options"},
      {"QnlAppsDir", apps},
      {"ZipTargetPath", r + "accessory\\qnl\\" + "bak\\zip\\"},
      {"UnZipRestorePath", r + "qnlapps\\restore\\"},
  };
  // The entries go into kTemplateSection of that INI in table order, each with trailing blanks
  // trimmed.
  for (const auto& [entry, value] : entries)
    profile.Write(kTemplateSection, entry, RTrim(value), ini);
}

void RegistryPointing::SetReleaseRoot(std::string_view root, std::string_view code,
                                      PointingView& view) {
  const ReleaseNames n = DeriveReleaseNames(code);
  // The settings are written before the report, so the report shows the values just written.
  WriteSettings(root, code, true);
  ReleaseReport(code, view);
  view.FocusRootEntry();
  view.Refresh();
  // For C91 the text names "SETC91" and the title reads "SET91 Complete!".
  view.GetUi().Message(
      "SET" + n.ver + " operation complete.|Results appear in the shaded window below.",
      "SET" + n.digits + " Complete!", MsgIcon::Information, MsgButtons::Ok);
}

void RegistryPointing::ApplyReleaseRoot(std::string_view root, std::string_view code) {
  WriteSettings(root, code, false);
}

std::string RegistryPointing::ReportLines(std::string_view code) {
  const ReleaseNames n = DeriveReleaseNames(code);
  Registry& reg = disk_.GetRegistry();
  std::string lines;
  // Each value gives two lines, one per hive, labelled with key and name, for example "
  // REG_CURRENT_USER,SOFTWARE\ZOVToolsAll\C91PATH=" followed by the value read.
  auto pair = [&](const std::string& key, const std::string& name, const std::string& shown) {
    lines += "     REG_CURRENT_USER," + shown + "=" +
             RTrim(reg.ReadString(Hive::CurrentUser, key, name)) + "\r\n";
    lines += "     REG_LOCAL_MACHINE," + shown + "=" +
             RTrim(reg.ReadString(Hive::LocalMachine, key, name)) + "\r\n";
  };
  const std::string tools(kToolsKey);
  // The read order is root, apps, install, unlike the write order. C91 and C111 give ten lines;
  // other codes give eight.
  for (const std::string* name : {&n.rootSetting, &n.appsSetting, &n.installSetting})
    pair(tools, *name, tools + "\\" + *name);
  for (const std::string* ide : {&n.ideKey, &n.alternateIdeKey}) {
    if (ide->empty()) continue;
    const std::string key = std::string(kVendorKey) + *ide;
    pair(key, "root", key + "\\root");
  }
  return lines;
}

std::string RegistryPointing::WindowReport(std::string_view code) {
  const std::string banner = RTrim(WindowBanner());
  // The whole window text, banners included, is cut to 4999 characters.
  std::string text = "\r\n     " + banner + ReportLines(code) + "\r\n     " + banner + "\r\n\r\n";
  return Cut(text, kOutputLimit);
}

std::string RegistryPointing::LogReport(std::string_view code) {
  const std::string banner = RTrim(LogBanner());
  // Only the lines are cut, to 2499 characters; the banner framing is added around them.
  return "\r\n" + banner + Cut(ReportLines(code), kLogLinesLimit) + "\r\n     " + banner +
         "\r\n\r\n";
}

void RegistryPointing::ReleaseReport(std::string_view code, PointingView& view) {
  view.SetOutputText(WindowReport(code));
  view.FocusRootEntry();
}

void RegistryPointing::WriteReleaseReport(std::string_view code) {
  const std::string text = LogReport(code);
  // The path is recorded before writing, so LastLogPath names the file even when the save does not
  // succeed.
  lastLogPath_ = disk_.FindClarionRoot(code) + std::string(kLogFileName);
  // Exactly the text: the buffer holds no terminating zero.
  disk_.SetBuffer(text, text.size(), true);
  disk_.SaveBufferToFile(lastLogPath_, true);
}

void RegistryPointing::ProcessSetupSwitches(std::string_view switches) {
  // A string that names no release writes no log and leaves lastLogPath_ as it was.
  const std::string release = ReleaseOfSwitches(switches);
  if (release.empty()) return;
  WriteReleaseReport(release);
  // The second lookup sees the lower-cased root the first run wrote. A release without a root
  // is left alone rather than pointed at nothing.
  for (int run = 0; run < 2; ++run) {
    const std::string root = disk_.GetClarionRoot(release);
    if (RTrim(root).empty()) return;
    // The silent SET writes without the alternate IDE key.
    ApplyReleaseRoot(root, release);
  }
}

}  // namespace zov
