// The verify window on the virtual desktop over a real install record, verify and repair in a
// temporary root: the findings listed, Repair asked and done (the user's file kept unless the
// box is checked), the window's state after each step.
#include "shell/verify_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "containers/install_transaction.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/crc.h"
#include "util/qnl_disk.h"

namespace zov {
namespace {

// The single IDE root that every install, verify and repair in these tests works on. Tests reach
// its files through the host paths from Host().
constexpr const char* kRoot = "d:\\clarion11\\";
// Each toolkit file, relative to kRoot, mapped to its content. Install writes these contents and
// repair puts them back, so a repaired file reads back as its value here.
const std::map<std::string, std::string> kToolkit = {{"bin\\zov.dll", "zov dll"},
                                                     {"template\\zov.tpl", "zov template"}};

// Empty data gives 0 without calling ChecksumUpdate. Both the install record and repair's staging
// use this sum, so their values agree.
uint32_t Sum(const std::string& data) {
  return data.empty() ? 0 : ChecksumUpdate(kChecksumStart, data.data(), data.size());
}

// Stages each wanted file of the toolkit as an extraction does.
std::vector<std::string> Stage(Platform& p, const std::map<std::string, uint32_t, ILess>& wanted,
                               FileStaging& staging) {
  // Files whose temporary cannot be created, written or closed are collected here and skipped; an
  // empty result means every wanted file was handed to `staging`.
  std::vector<std::string> missing;
  for (const auto& [rel, crc] : wanted) {
    const std::string target = std::string(kRoot) + rel;
    const std::string folder = QNLUTIL::RemoveBackslash(QNLUTIL::DirectoryPart(target));
    if (!p.files.IsDirectory(folder)) {
      // A folder that does not exist yet is announced to staging with MakingFolder before it is
      // created. An existing folder only gets the FirstUse call below.
      staging.MakingFolder(folder);
      p.files.CreateDirectory(folder);
    }
    staging.FirstUse(folder);
    std::string temporary;
    auto file = p.files.CreateTemporary(folder, temporary);
    const std::string& data = kToolkit.at(rel);
    if (!file || !file->Write(data.data(), static_cast<int64_t>(data.size())) || !file->Close()) {
      missing.push_back(rel);
      continue;
    }
    // The handle is released before Stage, so staging gets a temporary with no open handle of
    // ours. The last argument tells staging whether a file already sits at the target.
    file.reset();
    staging.Stage(temporary, target, Sum(data), p.files.Exists(target));
  }
  return missing;
}

// Verify builds a new ToolkitVerify for kRoot on each call and keeps it. Repair works from that
// object's findings, so a Verify must come before any Repair.
class RootChecker : public ToolkitChecker {
 public:
  explicit RootChecker(Platform& p) : p_(p) {}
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
    ToolkitRepair repair(p_, kRoot, "c11");
    // Repair hands the files it must write to Stage; the error string the callback receives is
    // left untouched.
    if (!repair.Run(verify_->Findings(), force,
                    [&](const std::map<std::string, uint32_t, ILess>& wanted, FileStaging& s,
                        std::string&) { return Stage(p_, wanted, s); })) {
      why = repair.ErrorText();
      return false;
    }
    // "repaired" and "kept" are padded to the same column as the window's finding lines, as in
    // "missing   bin\zov.dll".
    for (const std::string& r : repair.Repaired()) said.push_back("repaired  " + r);
    for (const std::string& k : repair.Kept()) said.push_back("kept      " + k);
    return true;
  }

 private:
  Platform& p_;
  std::unique_ptr<ToolkitVerify> verify_;
};

// The members are built in declaration order: the desktop uses the platform's clock, the checker
// uses the platform, and window_ refers to checker_, so checker_ must stay declared before
// window_.
class VerifyWindowTest : public ::testing::Test {
 protected:
  // Creates the root's host folder, stages every kToolkit file with its sum inside an
  // InstallTransaction, commits it and marks it finished. This leaves a real install record for
  // verify to read.
  void Install() {
    std::filesystem::create_directories(tp_.Host(kRoot));
    InstallTransaction install(tp_.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    std::map<std::string, uint32_t, ILess> all;
    for (const auto& [rel, data] : kToolkit) all[rel] = Sum(data);
    ASSERT_TRUE(Stage(tp_.Get(), all, install).empty());
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
    install.MarkFinished(true);
  }
  std::string Host(const std::string& rel) { return tp_.Host(std::string(kRoot) + rel); }
  // Runs the window; `user` acts at each wait and returns false to close it.
  void Run(std::function<bool(test::VirtualHost&, VerifyWindow&, int)> user) {
    int step = 0;
    // Idle callbacks that arrive while the host's procedure is not a VerifyWindow return false and
    // count no step. Each other callback passes the next step number to `user`, and closes the
    // host when `user` returns false.
    desktop_.onIdle = [&](test::VirtualHost& host) {
      auto* w = dynamic_cast<VerifyWindow*>(&host.Procedure());
      if (w == nullptr) return false;
      if (!user(host, *w, step++)) host.Close();
      return true;
    };
    desktop_.RunModal(window_);
  }

  test::TestPlatform tp_;
  test::VirtualDesktop desktop_{tp_.GetClock()};
  RootChecker checker_{tp_.Get()};
  VerifyWindow window_{checker_};
};

// Without Install there is nothing recorded. At the first wait the window already says so, has
// status state -1 and keeps Repair disabled.
TEST_F(VerifyWindowTest, NothingInstalledSaysSoAndOffersNoRepair) {
  Run([](test::VirtualHost&, VerifyWindow& w, int) {
    EXPECT_EQ(w.StatusState(), -1);
    EXPECT_EQ(w.Status(), "Nothing of the toolkit is recorded as installed in d:\\clarion11\\.");
    EXPECT_FALSE(w.RepairEnabled());
    return false;
  });
}

// The dll is deleted (a "missing" finding) and the template is overwritten by the user (a
// "changed" finding). The three scripted answers No, Yes, Yes are taken in order by the three
// Repair questions below.
TEST_F(VerifyWindowTest, ListsTheFindingsAndRepairsWhatTheUserConfirms) {
  Install();
  std::filesystem::remove(Host("bin\\zov.dll"));
  test::WriteHostFile(Host("template\\zov.tpl"), "mine");
  desktop_.ScriptUi().Answer(MsgAnswer::No);
  desktop_.ScriptUi().Answer(MsgAnswer::Yes);
  desktop_.ScriptUi().Answer(MsgAnswer::Yes);
  Run([&](test::VirtualHost& host, VerifyWindow& w, int step) -> bool {
    switch (step) {
      case 0:
        // Returning false closes the window, so the indexed reads below never run past the list.
        if (w.Lines().size() != 2u) return false;  // the checks after it need them
        EXPECT_EQ(w.Lines()[0].rfind("missing   bin\\zov.dll  (CRC-32 ", 0), 0u) << w.Lines()[0];
        EXPECT_EQ(w.Lines()[1].rfind("changed   template\\zov.tpl  CRC-32 ", 0), 0u);
        EXPECT_EQ(w.Status(), "2 findings in d:\\clarion11\\.");
        EXPECT_TRUE(w.RepairEnabled());
        // Pressing Repair asks the first question, which takes the scripted No.
        host.Inject({EventKind::Accepted, 0, std::string(VerifyWindow::kRepair)});
        return true;
      case 1:
        // Answered No: nothing changed.
        EXPECT_FALSE(test::HostExists(Host("bin\\zov.dll")));
        EXPECT_EQ(w.Lines().size(), 2u);
        host.Inject({EventKind::Accepted, 0, std::string(VerifyWindow::kRepair)});
        return true;
      // The second Yes, without the box checked, puts back the missing dll and leaves "mine" in
      // place. The list then shows the remaining finding followed by the repair report, and the
      // status state stays -1.
      case 2:
        EXPECT_EQ(test::ReadHostFile(Host("bin\\zov.dll")), "zov dll");
        EXPECT_EQ(test::ReadHostFile(Host("template\\zov.tpl")), "mine");
        if (w.Lines().size() != 3u) return false;  // the checks after it need them
        EXPECT_EQ(w.Lines()[0].rfind("changed   template\\zov.tpl", 0), 0u);
        EXPECT_EQ(w.Lines()[1], "repaired  bin\\zov.dll");
        EXPECT_EQ(w.Lines()[2], "kept      template\\zov.tpl");
        EXPECT_EQ(w.StatusState(), -1);
        // Checking the box makes the third Yes replace the changed template and keep the user's
        // copy beside it as zov.tpl.user. After that nothing is left to find: status state 1,
        // Repair disabled.
        w.SetForce(true);
        host.Inject({EventKind::Accepted, 0, std::string(VerifyWindow::kRepair)});
        return true;
      case 3:
        EXPECT_EQ(test::ReadHostFile(Host("template\\zov.tpl")), "zov template");
        EXPECT_EQ(test::ReadHostFile(Host("template\\zov.tpl.user")), "mine");
        EXPECT_EQ(w.Status(), "The toolkit in d:\\clarion11\\ is as installed.");
        EXPECT_EQ(w.StatusState(), 1);
        EXPECT_FALSE(w.RepairEnabled());
        return false;
      default:
        return false;
    }
  });
  // The user's copy is still there after the window has closed.
  EXPECT_EQ(test::ReadHostFile(Host("template\\zov.tpl.user")), "mine");
  const auto& shown = desktop_.ScriptUi().Messages();
  ASSERT_EQ(shown.size(), 3u);
  // The first and third questions differ only by the box: changed files are kept, or replaced with
  // a NAME.user copy.
  EXPECT_EQ(shown[0].text,
            "Put back what is damaged in d:\\clarion11\\?|The files you changed "
            "are kept.");
  EXPECT_EQ(shown[2].text,
            "Put back what is damaged in d:\\clarion11\\?|The files you changed "
            "are replaced; your copies are kept beside them as NAME.user.");
  EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
}

}  // namespace
}  // namespace zov
