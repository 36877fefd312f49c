// The verify window as the program shows it, over a real install record and repair in a
// temporary root: the findings listed, Repair asked in a message box and done, the status
// line. With ZOV_VERIFY_SCREENSHOT set (the Xvfb run) the window is saved there as a PNG.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <map>

#include "containers/install_transaction.h"
#include "platform/qt/qt_desktop.h"
#include "shell/verify_window.h"
#include "support/test_platform.h"
#include "ui_script.h"
#include "util/crc.h"
#include "util/qnl_disk.h"
#include "util/sha256.h"
#include "views/views.h"

namespace zov::qt {
namespace {

using test::TopLevel;

// Install root shared by every path in the test. Each target path is this string with a relative
// name from kToolkit appended, so the trailing backslash must stay. The expected status and
// question texts also contain it exactly as written.
constexpr const char* kRoot = "d:\\clarion11\\";
// Relative name mapped to file contents. It is both what the install writes and what a repair puts
// back. Stage looks contents up with at(), so any name a repair asks for must be a key here or
// std::out_of_range is thrown.
const std::map<std::string, std::string> kToolkit = {{"bin\\zovcmp.dll", "zov compiler"},
                                                     {"template\\win\\zov1.tpw", "#TEMPLATE(Zov1)"},
                                                     {"libsrc\\win\\qnl1.clw", "  MEMBER()"}};

// Checksum of a file's contents, started from kChecksumStart. The install's wanted map and every
// staged file use this same function, so a restored file's checksum matches the recorded one.
uint32_t Sum(const std::string& data) {
  return ChecksumUpdate(kChecksumStart, data.data(), data.size());
}

// Writes each wanted file's kToolkit contents to a temporary file beside its target and hands it
// to the staging object with its digest and checksum. The install transaction and the repair
// callback both use it. It returns the relative names that could not be written, so an empty
// result means every file was staged.
std::vector<std::string> Stage(Platform& p, const std::map<std::string, uint32_t, ILess>& wanted,
                               FileStaging& staging) {
  std::vector<std::string> missing;
  for (const auto& [rel, crc] : wanted) {
    const std::string target = std::string(kRoot) + rel;
    // The folder is checked and reported without a trailing backslash. CreateDirectoryPath is
    // given the same folder with one appended.
    const std::string folder = QNLUTIL::RemoveBackslash(QNLUTIL::DirectoryPart(target));
    if (!p.files.IsDirectory(folder)) {
      // The staging object is told about a folder before it is created on disk.
      staging.MakingFolder(folder);
      QNLDisk(p).CreateDirectoryPath(folder + "\\");
    }
    // FirstUse is reported for every file's folder, whether it already existed or was just made.
    staging.FirstUse(folder);
    std::string temporary;
    // The temporary file is created in the target's own folder; its name comes back through
    // `temporary` and is later passed to Stage as the source.
    auto file = p.files.CreateTemporary(folder, temporary);
    const std::string& data = kToolkit.at(rel);
    // A failure to create, write or close records the name as missing and skips it, so nothing is
    // staged for that file.
    if (!file || !file->Write(data.data(), static_cast<int64_t>(data.size())) || !file->Close()) {
      missing.push_back(rel);
      continue;
    }
    // The handle is dropped before the temporary file is staged.
    file.reset();
    Sha256 sha;
    sha.Update(data.data(), data.size());
    staging.StageDigest(target, sha.FinalHex());
    // Stage also receives whether the target already exists, so staging can tell a replacement
    // from a new file.
    staging.Stage(temporary, target, Sum(data), p.files.Exists(target));
  }
  return missing;
}

// Checker handed to the verify window, always over kRoot. Each Verify builds a new ToolkitVerify
// and keeps it. Repair works from that object's findings, so a Verify must run before any Repair.
class RootChecker : public ToolkitChecker {
 public:
  explicit RootChecker(Platform& p) : p_(p) {}
  // On failure `root` is still set and the reason goes into `why`; `findings` is left unchanged.
  bool Verify(std::vector<VerifyFinding>& findings, std::string& root, std::string& why) override {
    verify_ = std::make_unique<ToolkitVerify>(p_, kRoot);
    root = kRoot;
    if (!verify_->Run()) {
      why = verify_->Reason();
      return false;
    }
    findings = verify_->Findings();
    return true;
  }
  bool Repair(bool force, std::vector<std::string>& said, std::string& why) override {
    // "c11" is the same release tag the test's install used.
    ToolkitRepair repair(p_, kRoot, "c11");
    // The repair works on the last Verify's findings and the window's force flag. Its staging
    // callback ignores the string argument and reuses Stage, so files are restored with their
    // kToolkit contents.
    if (!repair.Run(verify_->Findings(), force,
                    [&](const std::map<std::string, uint32_t, ILess>& wanted, FileStaging& s,
                        std::string&) { return Stage(p_, wanted, s); })) {
      why = repair.ErrorText();
      return false;
    }
    // Each repaired name becomes "repaired  " plus the name, with two spaces. The test later looks
    // for exactly this line in the findings list.
    for (const std::string& r : repair.Repaired()) said.push_back("repaired  " + r);
    return true;
  }

 private:
  Platform& p_;
  std::unique_ptr<ToolkitVerify> verify_;
};

TEST(VerifyView, ShowsTheFindingsAndRepairsAfterTheQuestion) {
  zov::test::TestPlatform tp;
  // The root must exist on the host before the install transaction begins.
  std::filesystem::create_directories(tp.Host(kRoot));
  {
    // The transaction lives in its own block, so it is destroyed after MarkFinished and before the
    // files are damaged below.
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    std::map<std::string, uint32_t, ILess> all;
    // The install wants every kToolkit file, each with its checksum.
    for (const auto& [rel, data] : kToolkit) all[rel] = Sum(data);
    ASSERT_TRUE(Stage(tp.Get(), all, install).empty());
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
    install.MarkFinished(true);
  }
  // Three kinds of damage follow: a removed file (missing), rewritten contents (changed), and a
  // new file the install never wrote (extra). The three expected list entries check them in that
  // order.
  std::filesystem::remove(tp.Host(std::string(kRoot) + "bin\\zovcmp.dll"));
  zov::test::WriteHostFile(tp.Host(std::string(kRoot) + "libsrc\\win\\qnl1.clw"), "  MEMBER()!");
  zov::test::WriteHostFile(tp.Host(std::string(kRoot) + "template\\win\\notes.txt"), "mine");

  QtDesktop desktop;
  ViewContext views;
  // Views are registered on the desktop before the verify window is run through it.
  RegisterViews(desktop, views);
  RootChecker checker(tp.Get());
  VerifyWindow window(checker);
  QStringList shown, after;
  QString status, statusAfter, question;
  bool repairEnabled = false, forceShown = false;
  // The script polls on a timer while RunModal's event loop runs, so each step below acts inside
  // the window's own loop.
  test::UiScript user(desktop);
  user.Then(
      "window shows the findings",
      [] {
        QWidget* w = TopLevel("ZOVVERIFY");
        return w && w->isVisible() && w->findChild<QListWidget*>("?LIST:FINDINGS")->count() > 0;
      },
      [&] {
        QWidget* w = TopLevel("ZOVVERIFY");
        auto* list = w->findChild<QListWidget*>("?LIST:FINDINGS");
        for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
        status = w->findChild<QLabel*>("?STATUS")->text();
        repairEnabled = w->findChild<QPushButton*>("?BUTTON:REPAIR")->isEnabled();
        forceShown = w->findChild<QCheckBox*>("?CHECK:FORCE")->isVisible();
        const QByteArray shot = qgetenv("ZOV_VERIFY_SCREENSHOT");
        // A screenshot is saved only when ZOV_VERIFY_SCREENSHOT is set and not empty.
        if (!shot.isEmpty()) w->grab().save(QString::fromUtf8(shot));
        auto* repair = w->findChild<QPushButton*>("?BUTTON:REPAIR");
        // Repair is clicked from a zero-delay timer instead of directly. A direct click would open
        // the question box's nested loop while the script is still busy, and the next step would
        // never be polled. Deferred, this act returns first and the later steps run from inside
        // the box's loop.
        QTimer::singleShot(0, repair, [repair] { repair->click(); });
      });
  user.Then(
      "Repair asks first",
      [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
      [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        question = box->text();
        box->button(QMessageBox::Yes)->click();
      });
  user.Then(
      "the repair is done",
      [] {
        QWidget* w = TopLevel("ZOVVERIFY");
        // Ready when the status starts with "2 findings". Once the missing file is back, only the
        // changed and extra files remain. This shows the repair ran and the list was verified
        // again.
        return w && w->findChild<QLabel*>("?STATUS")->text().startsWith("2 findings");
      },
      [&] {
        QWidget* w = TopLevel("ZOVVERIFY");
        auto* list = w->findChild<QListWidget*>("?LIST:FINDINGS");
        for (int i = 0; i < list->count(); ++i) after << list->item(i)->text();
        statusAfter = w->findChild<QLabel*>("?STATUS")->text();
        auto* close = w->findChild<QPushButton*>("?BUTTON:CLOSE");
        // Close is clicked from a timer for the same reason Repair was, so the step finishes
        // before the window ends.
        QTimer::singleShot(0, close, [close] { close->click(); });
      });
  user.Start();
  // Blocks until the window closes, either through Close or because a stuck script closed every
  // open window.
  desktop.RunModal(window);
  // An empty result means every step became ready within the script's patience.
  EXPECT_EQ(user.Stuck(), "");
  // Entries appear missing, changed, extra. Each kind is padded to ten characters before the
  // relative name.
  ASSERT_EQ(shown.size(), 3) << shown.join("\n").toStdString();
  // Only a missing entry has its checksum in parentheses, since no file on disk has one.
  EXPECT_TRUE(shown[0].startsWith("missing   bin\\zovcmp.dll  (CRC-32 ")) << shown[0].toStdString();
  EXPECT_TRUE(shown[1].startsWith("changed   libsrc\\win\\qnl1.clw  CRC-32 "));
  EXPECT_TRUE(shown[2].startsWith("extra     template\\win\\notes.txt  CRC-32 "));
  EXPECT_EQ(status.toStdString(), "3 findings in d:\\clarion11\\.");
  EXPECT_TRUE(repairEnabled);
  EXPECT_TRUE(forceShown);
  EXPECT_EQ(question.toStdString(),
            "Put back what is damaged in d:\\clarion11\\?\nThe files you changed are kept.");
  // The repair restored the removed file with its kToolkit contents.
  EXPECT_EQ(zov::test::ReadHostFile(tp.Host(std::string(kRoot) + "bin\\zovcmp.dll")),
            "zov compiler");
  // After the repair the list holds three lines, one of which is the repair report. The status
  // still counts only the two findings left.
  EXPECT_EQ(after.size(), 3) << after.join("\n").toStdString();
  EXPECT_TRUE(after.contains("repaired  bin\\zovcmp.dll")) << after.join("\n").toStdString();
  EXPECT_EQ(statusAfter.toStdString(), "2 findings in d:\\clarion11\\.");
}

}  // namespace
}  // namespace zov::qt
