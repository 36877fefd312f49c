/*
 * Tests of RegisterDotNetDlls built on FinishingFixture. Each test registers a root and creates
 * files, answers the finishing's template question in advance, then runs the registration. It then
 * checks the batch written into accessory\bin, the cursor changes, the single question and any
 * refused batches.
 */
#include "shell/dll_registration.h"

#include "finishing_fixture.h"

namespace zov::test {
namespace {

using DllRegistrationTest = FinishingFixture;

// The release is passed as " C111", with a space and in upper case. It still resolves to the
// Clarion111 root: the batch is named with "c111" and the context root is lowercased.
TEST_F(DllRegistrationTest, BatchRegistersThePresentAssembliesInOrderThenFinishes) {
  pt.GetClock().Set(UnixFromCivil(2031, 1, 2, 10));
  RegisterRoot("Clarion111", "D:\\Clarion111\\");
  const std::string bin = "D:\\Clarion111\\accessory\\bin\\";
  for (const char* f : {"regasm.exe", "qnlnetzipper.dll", "qnlnetftp.dll", "qnlnetcapcon.dll"})
    MakeFile(bin + f);
  ui.Answer(MsgAnswer::No);  // the template question of the finishing
  EXPECT_TRUE(RegisterDotNetDlls(" C111", context, disk, ui));

  // Each line runs the quoted registration tool on a quoted library. The second and third lines
  // have two spaces before /codebase where the first has one, and the text is compared byte for
  // byte.
  const std::string t = "\"" + bin + "regasm.exe\"  \"" + bin;
  const std::string expected =
      "REM ZOV COM DLL registration 2031\r\n"
      "@ECHO ON\r\n"
      "\r\n" +
      t + "qnlnetzipper.dll\" /codebase /verbose \r\n\r\n" + t +
      "qnlnetftp.dll\"  /codebase /verbose \r\n\r\n" + t +
      "qnlnetcapcon.dll\"  /codebase /verbose \r\n\r\n";
  EXPECT_EQ(ReadHostFile(pt.Host(bin + "zovregisternetdllsc111.bat")), expected);
  // Checked only where the fixture can see started batches.
  if (kSeesStarted) {
    EXPECT_EQ(Started("zovregisternetdllsc111.bat", expected), expected);
  }
  // The wait cursor showed while the batch was written and started.
  ASSERT_GE(ui.CursorChanges().size(), 2u);
  EXPECT_TRUE(ui.CursorChanges()[0]);
  EXPECT_FALSE(ui.CursorChanges()[1]);
  // Then the finishing ran for the same release.
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].text, "Register ZOV (C111) Templates?");
  EXPECT_EQ(context.ideRoot, "d:\\clarion111\\");
}

TEST_F(DllRegistrationTest, WithoutTheRegistrationToolOnlyTheFinishingRuns) {
  RegisterRoot("Clarion10", "d:\\clarion10\\");
  MakeFile("d:\\clarion10\\accessory\\bin\\qnlnetzipper.dll");
  ui.Answer(MsgAnswer::No);
  EXPECT_TRUE(RegisterDotNetDlls("c10", context, disk, ui));
  EXPECT_FALSE(HostExists(pt.Host("d:\\clarion10\\accessory\\bin\\zovregisternetdllsc10.bat")));
  // One cursor change to false: the wait cursor was never shown, because no batch was written.
  EXPECT_TRUE(ui.CursorChanges() == std::vector<bool>{false});
  EXPECT_EQ(ui.Messages().size(), 1u);
}

// A root containing '%' is refused. Neither the assemblies batch nor the templates batch is
// written, and each refusal is recorded.
TEST_F(DllRegistrationTest, UnsafeRootWritesNoBatch) {
  RegisterRoot("Clarion11", "d:\\100%\\");
  MakeFile("d:\\100%\\accessory\\bin\\regasm.exe");
  ui.Answer(MsgAnswer::Yes);
  EXPECT_TRUE(RegisterDotNetDlls("c11", context, disk, ui));
  EXPECT_FALSE(HostExists(pt.Host("d:\\100%\\accessory\\bin\\zovregisternetdllsc11.bat")));
  EXPECT_FALSE(HostExists(pt.Host("d:\\100%\\accessory\\bin\\zovregistertplc11.bat")));
  // One line for each refused batch.
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_NE(refusals[0].find("zovregisternetdllsc11.bat"), std::string::npos);
  EXPECT_NE(refusals[1].find("zovregistertplc11.bat"), std::string::npos);
}

}  // namespace
}  // namespace zov::test
