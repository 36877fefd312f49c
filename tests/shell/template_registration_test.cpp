/*
 * Tests of RegisterTemplates on the FinishingFixture. Each test registers an IDE root for a
 * release and scripts the user's answer to the confirmation question. It then checks the message
 * shown, whether a batch file was left under that root's accessory\bin, and the lines collected in
 * `refusals`. The Yes case compares the written batch byte for byte and, when kSeesStarted is set,
 * the batch that was started. A No answer, or a root with a character that cannot sit inside a
 * quoted batch line, must leave no batch behind.
 */
#include "shell/template_registration.h"

#include <algorithm>

#include "finishing_fixture.h"

namespace zov::test {
namespace {

using TemplateRegistrationTest = FinishingFixture;

// The release comes in as " C91", with a leading space and capitals, and the root in mixed case.
// The context must still end up with "c91" and an all-lowercase root that keeps its trailing
// backslash. The old batch at the target path must be overwritten, not kept.
TEST_F(TemplateRegistrationTest, YesWritesTheExactBatchOverAnOldOneAndStartsIt) {
  RegisterRoot("Clarion91", "D:\\Clarion91\\");
  MakeFile("d:\\clarion91\\accessory\\bin\\zovregistertplc91.bat", "old batch");
  ui.Answer(MsgAnswer::Yes);
  EXPECT_TRUE(RegisterTemplates(" C91", context, disk, ui));

  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].text, "Register ZOV (C91) Templates?");
  EXPECT_EQ(ui.Messages()[0].caption, "Register ZOV (C91) Templates?");
  EXPECT_EQ(ui.Messages()[0].icon, MsgIcon::Question);
  EXPECT_EQ(ui.Messages()[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(context.selectedRelease, "c91");
  EXPECT_EQ(context.ideRoot, "d:\\clarion91\\");

  const std::string expected =
      "@ECHO OFF\r\n"
      "\"d:\\clarion91\\bin\\clarioncl.exe\" /tr \"d:\\clarion91\\accessory\\template\\win\\"
      "qnltools.tpl\r\n"
      "ECHO List of presently registered templates: \r\n"
      "\"d:\\clarion91\\bin\\clarioncl.exe\" /tl \r\n";
  const std::string batch =
      ReadHostFile(pt.Host("d:\\clarion91\\accessory\\bin\\zovregistertplc91.bat"));
  EXPECT_EQ(batch, expected);
  // line2 is everything after the first CRLF; the count runs only up to its own CRLF, so it covers
  // just the clarioncl /tr line. Pinning three quote characters there catches any change in that
  // line's quoting.
  const std::string line2 = batch.substr(batch.find("\r\n") + 2);
  EXPECT_EQ(std::count(line2.begin(), line2.begin() + line2.find("\r\n"), '"'), 3);
  // The started program is only observable on some platforms, so this check is made only when
  // kSeesStarted is set.
  if (kSeesStarted) {
    EXPECT_EQ(Started("zovregistertplc91.bat", expected), expected);
  }
  EXPECT_TRUE(refusals.empty());
}

// A No answer still counts as success: the question is asked once and no batch file is created.
TEST_F(TemplateRegistrationTest, NoLeavesNoBatchBehind) {
  RegisterRoot("Clarion11", "d:\\clarion11\\");
  ui.Answer(MsgAnswer::No);
  EXPECT_TRUE(RegisterTemplates("c11", context, disk, ui));
  EXPECT_EQ(ui.Messages().size(), 1u);
  EXPECT_FALSE(HostExists(pt.Host("d:\\clarion11\\accessory\\bin\\zovregistertplc11.bat")));
}

TEST_F(TemplateRegistrationTest, RootsABatchLineCannotCarryAreRefused) {
  // Each root carries one character, or a tab or newline, that the batch writer refuses.
  const char* unsafe[] = {"d:\\a\"b\\", "d:\\fifty%\\",     "d:\\tab\there\\", "d:\\a<b\\",
                          "d:\\a>b\\",  "d:\\a|b\\",        "d:\\what?\\",     "d:\\star*\\",
                          "d:\\a:b\\",  "d:\\line\nbreak\\"};
  for (const char* root : unsafe) {
    SCOPED_TRACE(root);
    // The list is cleared for each root, so the size check below counts only that root's refusal.
    // Even the root that holds a newline must give a one-line refusal that names the batch file.
    refusals.clear();
    RegisterRoot("Clarion10", root);
    EXPECT_TRUE(RegisterTemplates("c10", context, disk, ui));
    EXPECT_FALSE(HostExists(pt.Host(std::string(root) + "accessory\\bin\\zovregistertplc10.bat")));
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("zovregistertplc10.bat"), std::string::npos);
    EXPECT_EQ(refusals[0].find('\n'), std::string::npos);
  }
  // Without a sink the refusal is one line on standard error.
  SetBatchRefusalSink({});
  ::testing::internal::CaptureStderr();
  // With the sink cleared, the refusal goes to standard error as exactly one newline-ended line
  // that quotes the root. Afterwards the collecting sink is installed again so later refusals land
  // in `refusals`.
  RegisterRoot("Clarion10", "d:\\50%\\");
  RegisterTemplates("c10", context, disk, ui);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_NE(err.find("the IDE root \"d:\\50%\\\""), std::string::npos) << err;
  SetBatchRefusalSink([this](const std::string& line) { refusals.push_back(line); });

  // Characters that are harmless inside the quotes pass.
  refusals.clear();
  // Ampersand, space and parentheses are accepted, so the batch is written and nothing is refused.
  RegisterRoot("Clarion10", "d:\\r&d (x86)\\");
  EXPECT_TRUE(RegisterTemplates("c10", context, disk, ui));
  EXPECT_TRUE(refusals.empty());
  EXPECT_TRUE(HostExists(pt.Host("d:\\r&d (x86)\\accessory\\bin\\zovregistertplc10.bat")));
}

}  // namespace
}  // namespace zov::test
