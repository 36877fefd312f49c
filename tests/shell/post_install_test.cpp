/*
 * Checks the finishing step that FinishInstallation runs once a toolkit is in place. It turns
 * placeholder roots in the tools XML file into the registered IDE root, puts shell links in the
 * start menu and on the desktop, and writes the editor settings and the machine search path; off
 * Windows it also writes desktop launchers. PostInstallTest adds to the shared fixture a root on
 * drive D and a six-byte editor program, whose size the news link's header must carry. Each
 * FinishInstallation call follows one queued No, the answer to the single template question each
 * run asks.
 */
#include "shell/post_install.h"

#include <algorithm>

#include "finishing_fixture.h"
#if !defined(_WIN32)
#include "platform/posix/desktop_entry.h"
#include "platform/posix/env_guard.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/shell_posix.h"
#endif
#include "shell/shell_link.h"
#include "shell/shortcut.h"
#include "util/text.h"

namespace zov::test {
namespace {

// Lower-case Windows spelling of the common start-menu programs folder; tests list it through
// pt.Host and compare the recorded link folder against it exactly off Windows.
constexpr const char* kStartMenu = "c:\\programdata\\microsoft\\windows\\start menu\\programs\\";
// Machine-wide environment key whose "Path" value the finishing step extends with the toolkit
// folders.
constexpr const char* kEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

class PostInstallTest : public FinishingFixture {
 protected:
  // The root is registered in mixed case, yet every expectation below uses "d:\clarion11\", so the
  // step works with the root in lower case.
  PostInstallTest() {
    RegisterRoot("Clarion11", "D:\\Clarion11\\");
    MakeFile("d:\\clarion11\\accessory\\bin\\zovsnapedit.exe", "editor");
  }
  ShellLink ReadLink(const std::string& windowsPath) {
    ShellLink link;
    // EXPECT rather than ASSERT: a link that fails to decode reports its path and returns a
    // default ShellLink, so the field checks that follow fail instead of aborting the test.
    EXPECT_TRUE(DecodeShellLink(ReadHostFile(pt.Host(windowsPath)), link)) << windowsPath;
    return link;
  }
  std::vector<std::string> StartMenuFiles() {
    std::vector<std::string> names;
    // directory_iterator throws if the start-menu folder was never made, which turns a missing
    // folder into a test error.
    for (const auto& e : std::filesystem::directory_iterator(pt.Host(kStartMenu)))
      names.push_back(e.path().filename().string());
    // Sorted so comparisons do not depend on the order the file system lists entries.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Every release's placeholder, in any letter case and inside a ";" list, becomes the one root,
// even though only the c11 install runs: "c:\c111\y" and "c:\C91\" both end as "d:\clarion11\...".
// The upper-case "C11" key is accepted the same as "c11".
TEST_F(PostInstallTest, ToolsFilePlaceholdersAllBecomeTheRoot) {
  MakeFile("d:\\clarion11\\data\\options\\clarion-tools.xml",
           "<a>C:\\C11\\bin\\x.exe</a><b>c:\\c111\\y</b><c>c:\\c10\\z;c:\\c90\\;c:\\C91\\</c>");
  ui.Answer(MsgAnswer::No);
  EXPECT_TRUE(FinishInstallation("C11", context, disk, ui));
  EXPECT_EQ(ReadHostFile(pt.Host("d:\\clarion11\\data\\options\\clarion-tools.xml")),
            "<a>d:\\clarion11\\bin\\x.exe</a><b>d:\\clarion11\\y</b><c>d:\\clarion11\\z;"
            "d:\\clarion11\\;d:\\clarion11\\</c>");
}

// Per line, 17 bytes become 23, so the rewritten file is 9,200 bytes against 6,800.
TEST_F(PostInstallTest, ToolsFileMayGrowBeyondTheReservedRoom) {
  // 400 placeholders, each growing by 6 bytes: 2,400 bytes more than the file had.
  std::string text, expected;
  for (int i = 0; i < 400; ++i) {
    text += "<t>c:\\c11\\p</t>\r\n";
    expected += "<t>d:\\clarion11\\p</t>\r\n";
  }
  MakeFile("d:\\clarion11\\data\\options\\clarion-tools.xml", text);
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c11", context, disk, ui);
  EXPECT_EQ(ReadHostFile(pt.Host("d:\\clarion11\\data\\options\\clarion-tools.xml")), expected);
}

TEST_F(PostInstallTest, ShortcutsAreShellLinksWithTheirNamesTargetsAndIcons) {
  // The clock fixes the year that appears in the news shortcut's name.
  pt.GetClock().Set(UnixFromCivil(2026, 6, 1));
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c11", context, disk, ui);

  // File names are the descriptions upper-cased with ".LNK" added, while the descriptions keep the
  // release key as passed ("c11").
  EXPECT_EQ(StartMenuFiles(),
            (std::vector<std::string>{
                "@ ZOV (C11) 2026 NEWS + NOTES.LNK", "@ ZOV (C11) AUTO-BACKUP CONFIG.LNK",
                "@ ZOV (C11) BATCH RUNNER.LNK", "@ ZOV (C11) CONTAINER BUILDER.LNK",
                "@ ZOV (C11) DOC PREVIEWER.LNK", "@ ZOV (C11) PROJECT BUILDER.LNK",
                "@ ZOV (C11) TRANSLATION BUILDER.LNK", "@ ZOV (C11) WHAT'S NEW PAGE.LNK",
                "@ ZOV (C11) ZOV Q+A CLIENT.LNK"}));

  const std::string bin = "d:\\clarion11\\accessory\\bin\\";
  ShellLink doc = ReadLink(std::string(kStartMenu) + "@ ZOV (C11) DOC PREVIEWER.LNK");
  EXPECT_EQ(doc.description, "@ ZOV (c11) Doc Previewer");
  EXPECT_EQ(doc.target, bin + "qnlpreviewer.exe");
  EXPECT_EQ(doc.workingDir, bin);
  // The icon path swaps the drive for %SystemDrive%, and the same text is carried in the
  // icon-environment block.
  EXPECT_EQ(doc.iconLocation, "%SystemDrive%\\clarion11\\accessory\\bin\\qnlpreviewer.exe");
  EXPECT_EQ(doc.iconEnvironment, doc.iconLocation);
  EXPECT_EQ(doc.iconIndex, 0);
  const uint32_t flags = linkflag::kHasLinkInfo | linkflag::kHasName | linkflag::kHasWorkingDir |
                         linkflag::kHasIconLocation | linkflag::kIsUnicode | linkflag::kHasExpIcon;
  EXPECT_EQ(doc.linkFlags, flags);

  ShellLink news = ReadLink(std::string(kStartMenu) + "@ ZOV (C11) 2026 NEWS + NOTES.LNK");
  EXPECT_EQ(news.description, "@ ZOV (c11) 2026 News + Notes");
  EXPECT_EQ(news.target, bin + "zovsnapedit.exe");
  // The target exists: its size is in the header.
  EXPECT_EQ(news.fileSize, 6u);

  // The setup's own shortcut on the desktop.
  const std::string desktop = pt.GetShell().SpecialFolder(csidl::kDesktop);
  // The setup's own link points at the running program, built from the disk's directory and file
  // name.
  ShellLink setup = ReadLink(desktop + "@ ZOV SETUP.LNK");
  EXPECT_EQ(setup.description, "@ ZOV SETUP");
  EXPECT_EQ(setup.target, disk.ProgramDirectory() + disk.ProgramFileName());
  EXPECT_EQ(setup.workingDir, disk.ProgramDirectory());

  // The folder of the last shortcut is recorded.
  RegValue v;
  // The recorded folder is the start-menu one, not the desktop, although the setup's desktop link
  // was written in the same run.
  ASSERT_TRUE(
      pt.GetRegistry().Read(Hive::CurrentUser, "software\\zov\\qnlshlnk", "linkfilepath", v));
  EXPECT_EQ(v.type, RegType::Sz);
#if defined(_WIN32)
  // There the folder is the system's, spelled as the system spells it.
  EXPECT_TRUE(IEquals(v.Text(), kStartMenu)) << v.Text();
#else
  // Off Windows the test platform hands back the exact spelling the step wrote.
  EXPECT_EQ(v.Text(), kStartMenu);
#endif
}

TEST_F(PostInstallTest, EditorSettingsSearchPathAndEditorWhenTemplatesAreDeclined) {
  Registry& reg = pt.GetRegistry();
  // The existing Path is stored as an expandable string; the check further down reads it back as
  // plain text.
  ASSERT_TRUE(reg.Write(Hive::LocalMachine, kEnvironment, "Path",
                        RegValue::String("C:\\Windows\\system32;C:\\Windows", RegType::ExpandSz)));
  ui.Answer(MsgAnswer::No);
  // Two answers for two runs, one template question each.
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c11", context, disk, ui);
  FinishInstallation("c11", context, disk, ui);

  // Root and Path of the editor are both the IDE root in lower case; the last-open document is the
  // to-do file under the toolkit.
  const std::pair<const char*, const char*> editor[] = {
      {"EditorFont", "Courier New, 14.25pt"},
      {"LastOpenDoc", "d:\\clarion11\\accessory\\qnl\\todo\\zovtodo.clw"},
      {"Root", "d:\\clarion11\\"},
      {"Path", "d:\\clarion11\\"},
  };
  for (const auto& [name, value] : editor) {
    RegValue v;
    ASSERT_TRUE(reg.Read(Hive::CurrentUser, "Software\\zov\\zovsnapedit", name, v)) << name;
    EXPECT_EQ(v.type, RegType::Sz);
    EXPECT_EQ(v.Text(), value);
  }
  // Twice run, the folders are on the path once, "accessory\bin" first.
  EXPECT_EQ(reg.ReadString(Hive::LocalMachine, kEnvironment, "Path"),
            "d:\\clarion11\\accessory\\bin;d:\\clarion11\\accessory\\qnl;"
            "C:\\Windows\\system32;C:\\Windows");
  // Still nine after two runs: the second run replaced the links rather than adding more.
  EXPECT_EQ(StartMenuFiles().size(), 9u);
  // Both template questions were declined, and the editor was opened all the same.
  ASSERT_EQ(ui.Messages().size(), 2u);
  // Started polls the copy made by the fixture's "open" association, which only stands in for
  // starting the program off Windows.
  if (kSeesStarted) {
    EXPECT_EQ(Started("zovsnapedit.exe", "editor"), "editor");
  }
}

TEST_F(PostInstallTest, WithoutARootTheSearchPathIsLeftAlone) {
  Registry& reg = pt.GetRegistry();
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, kEnvironment, "Path", "C:\\Windows"));
  // With no Clarion10 root registered the call still returns true, leaves ideRoot empty and
  // changes nothing.
  EXPECT_TRUE(AddToolkitToSearchPath("c10", context, disk));
  EXPECT_EQ(context.ideRoot, "");
  EXPECT_EQ(reg.ReadString(Hive::LocalMachine, kEnvironment, "Path"), "C:\\Windows");
}

// A root holding "&" and ";" is written into the XML as "&amp;" in both an attribute and text, but
// kept off Path, where the ";" would split it into two entries.
TEST_F(PostInstallTest, RootIsEscapedInTheToolsFileAndKeptOffTheSearchPathWhenItHoldsASemicolon) {
  Registry& reg = pt.GetRegistry();
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, kEnvironment, "Path", "C:\\Windows"));
  RegisterRoot("Clarion10", "d:\\r&d;1\\");
  MakeFile("d:\\r&d;1\\data\\options\\clarion-tools.xml", "<t a='c:\\c10\\x'>c:\\c10\\y</t>");
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c10", context, disk, ui);
  EXPECT_EQ(ReadHostFile(pt.Host("d:\\r&d;1\\data\\options\\clarion-tools.xml")),
            "<t a='d:\\r&amp;d;1\\x'>d:\\r&amp;d;1\\y</t>");
  EXPECT_EQ(reg.ReadString(Hive::LocalMachine, kEnvironment, "Path"), "C:\\Windows");
}

#if !defined(_WIN32)
// The drive map, the launchers of the Linux desktop and the default folders of our own prefix
// are Linux's; Windows has none of them.
TEST_F(PostInstallTest, ProgramOutsideTheDriveMapGetsNoBrokenShortcut) {
  // Without z: no drive reaches the program's folder.
  std::filesystem::remove(pt.Root() + "/dosdevices/z:");
  // One queued No, as in every run, so the single template question is answered.
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c11", context, disk, ui);
  const std::string desktop = pt.Host(pt.GetShell().SpecialFolder(csidl::kDesktop));
  // The setup link is refused rather than written pointing nowhere; the refusal reaches the sink
  // the fixture installed.
  EXPECT_TRUE(std::filesystem::is_empty(desktop));
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("\"@ ZOV SETUP\" not made"), std::string::npos) << refusals[0];
  // The toolkit's links target drive D, which the map still reaches.
  EXPECT_EQ(StartMenuFiles().size(), 9u);  // the toolkit's own shortcuts are still made
}

TEST_F(PostInstallTest, LaunchersBesideTheShortcutsWhoseTargetsCanRunHere) {
  namespace fs = std::filesystem;
  // The cast gives access to SetHostSearchPath, which exists only on the POSIX shell.
  auto& shell = dynamic_cast<ShellPosix&>(pt.GetShell());
  const std::string desktop = pt.Root() + "/xdg/Desktop";
  const std::string apps = pt.Root() + "/xdg/applications";
  WriteHostFile(desktop + "/mine.desktop", "the user's own");
  // Returns an empty list for a folder that does not exist, so the applications folder can be
  // checked before any launcher made it.
  auto names = [](const std::string& folder) {
    std::vector<std::string> out;
    if (fs::is_directory(folder))
      for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  pt.GetClock().Set(UnixFromCivil(2026, 6, 1));

  // No Windows program runner: only the setup itself, a Linux program, gets a launcher.
  fs::create_directories(pt.Root() + "/runner");
  // An empty runner folder means no program runner is found on the search path.
  shell.SetHostSearchPath(pt.Root() + "/runner");
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c11", context, disk, ui);
  EXPECT_EQ(names(desktop),
            (std::vector<std::string>{"mine.desktop", "zovsetup-zov-setup.desktop"}));
  EXPECT_EQ(names(apps), std::vector<std::string>{});
  std::string program;
  // Host paths of the program and its folder make up the expected Exec and Path lines.
  ASSERT_TRUE(pt.GetFiles().ToHost(disk.ProgramDirectory() + disk.ProgramFileName(), program));
  std::string folder;
  ASSERT_TRUE(pt.GetFiles().ToHost(disk.ProgramDirectory(), folder));
  EXPECT_EQ(ReadHostFile(desktop + "/zovsetup-zov-setup.desktop"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=@ ZOV SETUP\n"
            "Comment=@ ZOV SETUP\nExec=\"" +
                program + "\"\nPath=" + folder +
                "\nIcon=application-x-executable\nTerminal=false\n");
  // The launcher must carry the owner's execute bit.
  EXPECT_NE(
      fs::status(desktop + "/zovsetup-zov-setup.desktop").permissions() & fs::perms::owner_exec,
      fs::perms::none);

  // With a runner, the Windows program that is there gets one too; a second run replaces the
  // launchers and leaves the user's file alone.
  fs::create_symlink("/bin/true", pt.Root() + "/runner/wine");
  // Two runs, to show that launchers are replaced in place rather than piling up.
  for (int run = 0; run < 2; ++run) {
    ui.Answer(MsgAnswer::No);
    FinishInstallation("c11", context, disk, ui);
  }
  EXPECT_EQ(names(desktop),
            (std::vector<std::string>{"mine.desktop", "zovsetup-zov-setup.desktop"}));
  EXPECT_EQ(ReadHostFile(desktop + "/mine.desktop"), "the user's own");
  // Only the news shortcut gets a launcher: its target is the one toolkit program the fixture
  // created, so it is the only target that can run.
  ASSERT_EQ(names(apps), std::vector<std::string>{"zovsetup-zov-c11-2026-news-notes.desktop"});
  const std::string news = ReadHostFile(apps + "/zovsetup-zov-c11-2026-news-notes.desktop");
  EXPECT_NE(news.find("\nName=@ ZOV (c11) 2026 News + Notes\n"), std::string::npos) << news;
  // Exec quotes the runner's path and the host path of the Windows program as two separate
  // arguments.
  EXPECT_NE(news.find("\nExec=\"" + pt.Root() + "/runner/wine\" \"" +
                      pt.Host("d:\\clarion11\\accessory\\bin\\zovsnapedit.exe") + "\"\n"),
            std::string::npos)
      << news;
  EXPECT_NE(news.find("\nPath=" + pt.Host("d:\\clarion11\\accessory\\bin") + "\n"),
            std::string::npos)
      << news;
}

TEST(DesktopEntryTest, ValuesAreEscapedAndArgumentsQuoted) {
  DesktopEntry e;
  e.name = "a\\b\nc";
  e.exec = {"/opt/my tools/run", "x\"$`\\%y"};
  e.icon = "i";
  EXPECT_EQ(
      DesktopEntryText(e),
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=a\\\\b\\nc\n"
      "Exec=\"/opt/my tools/run\" \"x\\\\\"\\\\$\\\\`\\\\\\\\%%y\"\nIcon=i\nTerminal=false\n");
  // Lower-cased, with each run of other characters turned into one "-" and none at either end,
  // behind the "zovsetup-" prefix.
  EXPECT_EQ(LauncherFileName("@ ZOV (C11) What's New Page"),
            "zovsetup-zov-c11-what-s-new-page.desktop");
}

// The finishing step on the drive map a new user gets by default: every "C:\\" path and
// special folder lands in our own folder under the XDG data folder, never in "/".
TEST(DefaultDriveMapTest, FinishingWritesOnlyIntoTheUsersFolders) {
  // HOME, the XDG folders and the registry folder all point into the temp folder, and the two
  // drive-map variables are unset, so PosixPlatform falls back to its default map.
  TempDir tmp;
  EnvGuard home("HOME", tmp / "home");
  EnvGuard data("XDG_DATA_HOME", tmp / "data");
  EnvGuard config("XDG_CONFIG_HOME", tmp / "config");
  EnvGuard registry("ZOV_REGISTRY_DIR", tmp / "registry");
  EnvGuard dos("ZOV_DOSDEVICES", std::nullopt);
  EnvGuard wine("WINEPREFIX", std::nullopt);
  std::filesystem::create_directories(tmp / "home");
  std::filesystem::create_directories(tmp / "registry");
  auto rootNames = [] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = rootNames();

  // The real POSIX platform this time, not the test double.
  PosixPlatform posix;
  QNLDisk disk(posix.Get());
  ASSERT_TRUE(posix.GetRegistry().WriteString(
      Hive::CurrentUser, "SOFTWARE\\SoftVelocity\\Clarion11", "root", "C:\\Clarion11\\"));
  // Creating the folder gives RegisterRoot's root a toolkit folder, as the fixture does in its
  // other tests.
  ASSERT_EQ(disk.CreateDirectoryPath("c:\\clarion11\\accessory\\bin"), 1);
  StepContext context;
  ScriptedUi ui;
  ui.Answer(MsgAnswer::No);
  FinishInstallation("c11", context, disk, ui);

  // The default map puts drive C under XDG_DATA_HOME in the program's own folder.
  const std::string driveC = tmp / "data/zovsetup/drive_c";
  std::string host;
  ASSERT_TRUE(posix.GetFiles().ToHost("c:\\clarion11", host));
  EXPECT_EQ(host, driveC + "/clarion11");
  const std::string desktop = posix.GetShell().SpecialFolder(csidl::kDesktop);
  ASSERT_TRUE(posix.GetFiles().ToHost(desktop + "@ ZOV SETUP.LNK", host));
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(host.rfind(driveC + "/users/", 0), 0u) << host;
  EXPECT_TRUE(HostExists(host));
  ASSERT_TRUE(posix.GetFiles().ToHost(kStartMenu, host));
  EXPECT_EQ(host.rfind(driveC + "/programdata/", 0), 0u) << host;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host), {}), 9);
  // The listing of "/" is unchanged, so the run created nothing at the top of the file system.
  EXPECT_EQ(rootNames(), before);
  // The setup's launcher is on the user's desktop, inside the temporary home.
  EXPECT_TRUE(HostExists(tmp / "home/Desktop/zovsetup-zov-setup.desktop"));
}

#endif

// A name already ending in ".lnk" keeps a single extension, upper-cased with the rest.
TEST(ShortcutNamesTest, FileNameAndIconLocation) {
  EXPECT_EQ(ShortcutFileName("@ ZOV (c91) Doc Previewer"), "@ ZOV (C91) DOC PREVIEWER.LNK");
  EXPECT_EQ(ShortcutFileName("My Link.lnk"), "MY LINK.LNK");
  EXPECT_EQ(ShortcutIconLocation("d:\\clarion11\\accessory\\bin\\qnlcmp.exe"),
            "%SystemDrive%\\clarion11\\accessory\\bin\\qnlcmp.exe");
}

}  // namespace
}  // namespace zov::test
