// The Wine registry adapter without Wine: value conversion, and every way its helper can fail,
// played by small scripts in the place of `wine`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/posix/registry/wine_registry.h"
#include "platform/posix/registry/wine_wire.h"
#include "support/temp_env.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteHostFile;

TEST(WineRegistryData, ValuesCrossAsWindowsStoresThem) {
  struct Case {
    RegValue value;
    // Each case converts both ways: WindowsValueData must produce these bytes, and
    // ValueFromWindows must read them back to the same value.
    std::string windows;  // the bytes in a Windows registry
  };
  const std::vector<Case> cases = {
      {RegValue::String("ab"), std::string("a\0b\0\0\0", 6)},
      {RegValue::String(""), std::string("\0\0", 2)},
      {RegValue::String("\xC3\xBC"), std::string("\xFC\0\0\0", 4)},  // ü
      {RegValue::String("%A%", RegType::ExpandSz), std::string("%\0A\0%\0\0\0", 8)},
      {RegValue::Multi({"a", "b"}), std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {RegValue::Dword(0x01020304), std::string("\x04\x03\x02\x01", 4)},
      {RegValue::Binary(std::string("\0\xFF", 2)), std::string("\0\xFF", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsValueData(c.value), c.windows) << c.value.data;
    // The type goes in as its plain number, as it would arrive from the Windows side.
    EXPECT_EQ(ValueFromWindows(static_cast<uint32_t>(c.value.type), c.windows), c.value);
  }
  // Strings written by other programs: without a terminator, with several, with an odd byte.
  EXPECT_EQ(ValueFromWindows(1, std::string("a\0b\0", 4)), RegValue::String("ab"));
  EXPECT_EQ(ValueFromWindows(1, std::string("a\0\0\0\0\0", 6)), RegValue::String("a"));
  // The final odd byte is dropped, and the type number read here keeps the value an ExpandSz
  // string.
  EXPECT_EQ(ValueFromWindows(2, std::string("a\0b", 3)), RegValue::String("a", RegType::ExpandSz));
}

class WineHelperFailure : public ::testing::Test {
 protected:
  // A stand-in for `wine` that runs `body` as a shell script.
  std::string FakeWine(const std::string& body) {
    // The script is written under temp_/bin and made executable.
    std::string path = temp_ / "bin/fake-wine";
    WriteHostFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  WineRegistryOptions Options(const std::string& wine) {
    WineRegistryOptions o;
    o.prefix = temp_ / "prefix";
    o.helper = temp_ / "zovwinereg.exe";
    // The helper only has to exist as a file; its content is never run by these tests.
    WriteHostFile(o.helper, "MZ");
    o.wine = wine;
    // Two seconds bounds the "silent" case, whose script sleeps for 30, so the timeout fires
    // first.
    o.startSeconds = 2;
    return o;
  }
  TempDir temp_;
};

TEST_F(WineHelperFailure, EachFailureIsOneErrorNamingThePrefixAndTheFix) {
  struct Case {
    std::string name;
    std::string wine;  // "" for a missing one
    std::string script;
    bool helperMissing;
    std::vector<std::string> expected;  // parts of the error text
  };
  const std::vector<Case> cases = {
      {"no wine", "", "", false, {"Wine is not installed", "Install Wine", "ZOV_PREFIX=own"}},
      {"no helper",
       "",
       "exit 0",
       true,
       {"zovwinereg.exe is missing", "MinGW-w64", "ZOV_PREFIX=own"}},
      {"wine fails",
       "",
       "echo \"prefix=$WINEPREFIX debug=$WINEDEBUG\" >&2\necho 'wine: could not load "
       "kernel32.dll' >&2\nexit 3",
       false,
       {"did not start", "exit status 3",
        "Wine said: prefix=" + (temp_ / "prefix") + " debug=-all wine: could not load kernel32.dll",
        "ZOV_PREFIX=own"}},
      {"oversized reply",
       "",
       "printf '\\377\\377\\377\\377'\nexec cat >/dev/null",
       false,
       {"more than a frame holds", "ZOV_PREFIX=own"}},
      {"other protocol",
       "",
       "printf '\\010\\000\\000\\000\\000\\000\\000\\000\\143\\000\\000\\000'\nexec cat >/dev/null",
       false,
       {"protocol 99, not " + std::to_string(winereg::kProtocol), "ZOV_PREFIX=own"}},
      {"silent", "", "exec sleep 30", false, {"did not answer in time", "ZOV_PREFIX=own"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script leaves the wine path pointing at a file that does not exist, which is the
    // "no wine" case.
    std::string wine = c.script.empty() ? temp_ / "bin/none" : FakeWine(c.script);
    WineRegistryOptions o = Options(wine);
    // Removing the helper file produces the missing-helper case even though the script would
    // succeed.
    if (c.helperMissing) fs::remove(o.helper);
    WineRegistry reg(o);
    EXPECT_FALSE(reg.Start());
    // Every failure reason reports the same code; only the text tells them apart.
    EXPECT_EQ(reg.ErrorCode(), win32::kBrokenPipe);
    const std::string first = reg.ErrorText();
    // rfind at position 0 checks that the text starts with this sentence naming the prefix.
    EXPECT_EQ(
        first.rfind("The registry of the Wine prefix " + o.prefix + " cannot be reached: ", 0), 0u)
        << first;
    for (const auto& part : c.expected) EXPECT_NE(first.find(part), std::string::npos) << first;
    // The same error from then on: no second start, and never another registry's data.
    RegValue v;
    // After a failed Start, later calls return the same error text, so there is no second start
    // attempt and no fallback to another registry.
    EXPECT_FALSE(reg.Read(Hive::CurrentUser, "Software", "x", v));
    EXPECT_EQ(reg.ErrorText(), first);
    EXPECT_TRUE(reg.SubKeys(Hive::CurrentUser, "Software").empty());
    EXPECT_EQ(reg.ErrorCode(), win32::kBrokenPipe);
  }
}

}  // namespace
}  // namespace zov
