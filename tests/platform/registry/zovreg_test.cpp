// The zovreg tool, run as its own process against hives in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/registry/sqlite_registry.h"
#include "platform/utf8.h"
#include "support/temp_env.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::ShellQuote;
using test::TempDir;
using test::WriteHostFile;

// Bytes are paired little-endian into 16-bit units; a final odd byte is skipped.
std::string FromUtf16Le(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return Utf16ToUtf8(units, true);
}

struct Result {
  // -1 stays only when the shell itself could not run the command line.
  int code = -1;
  std::string out;
  std::string err;
};

class ZovregTest : public ::testing::Test {
 protected:
  std::string RegDir() const { return temp_ / "registry"; }
  std::string File(const std::string& name) const { return temp_ / name; }

  // Every argument, including the tool's path and the registry folder, is shell-quoted, so
  // backslashes, spaces, # and quotes reach zovreg unchanged.
  std::string Command(const std::vector<std::string>& args) const {
    // ZOV_REGISTRY_DIR points the tool at the same folder the test's own SqliteRegistry uses, so
    // both see the same hives.
    std::string cmd = "ZOV_REGISTRY_DIR=" + ShellQuote(RegDir()) + " " + ShellQuote(ZOVREG_PATH);
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    return cmd;
  }

  // Runs zovreg with the given arguments and standard input.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunShell(Command(args), input);
  }

  // Standard input comes from a file written first; output, errors and the exit status each go to
  // their own file and are read back afterwards.
  Result RunShell(const std::string& command, const std::string& input = "") {
    WriteHostFile(File("stdin"), input);
    // The parentheses apply the redirections to the whole command, even a compound one with & and
    // wait. The status is saved with echo $? because system() then reports the echo.
    std::string line = "( " + command + " ) <" + ShellQuote(File("stdin")) + " >" +
                       ShellQuote(File("stdout")) + " 2>" + ShellQuote(File("stderr")) +
                       "; echo $? >" + ShellQuote(File("rc"));
    Result r;
    // Nonzero here means the shell line itself failed, and r keeps code -1.
    if (std::system(line.c_str()) != 0) return r;
    r.code = std::atoi(ReadHostFile(File("rc")).c_str());
    r.out = ReadHostFile(File("stdout"));
    r.err = ReadHostFile(File("stderr"));
    return r;
  }

  // Both hives live in RegDir, which is where zovreg puts them when ZOV_REGISTRY_DIR is set.
  SqliteRegistry Registry() const { return SqliteRegistry(RegDir(), RegDir()); }

  TempDir temp_;
};

TEST_F(ZovregTest, AddStoresEachTypeFromItsCommandLineForm) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    RegValue expected;
    std::string shown;  // the query line after the name
  };
  const std::vector<Case> cases = {
      {{"/v", "Text", "/d", "C:\\Clarion11\\"},
       "Text",
       RegValue::String("C:\\Clarion11\\"),
       "REG_SZ    C:\\Clarion11\\"},
      {{"/v", "Exp", "/t", "reg_expand_sz", "/d", "%TEMP%\\x"},
       "Exp",
       RegValue::String("%TEMP%\\x", RegType::ExpandSz),
       "REG_EXPAND_SZ    %TEMP%\\x"},
      {{"/v", "Dw", "/t", "REG_DWORD", "/d", "42"}, "Dw", RegValue::Dword(42), "REG_DWORD    0x2a"},
      {{"/v", "DwHex", "/t", "REG_DWORD", "/d", "0xFFFFFFFF"},
       "DwHex",
       RegValue::Dword(0xFFFFFFFF),
       "REG_DWORD    0xffffffff"},
      {{"/v", "Qw", "/t", "REG_QWORD", "/d", "0x1122334455667788"},
       "Qw",
       RegValue::Qword(0x1122334455667788ull),
       "REG_QWORD    0x1122334455667788"},
      {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0bc\\0d"},
       "Multi",
       RegValue::Multi({"a", "bc", "d"}),
       "REG_MULTI_SZ    a\\0bc\\0d"},
      {{"/v", "MultiSep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y"},
       "MultiSep",
       RegValue::Multi({"x", "y"}),
       "REG_MULTI_SZ    x\\0y"},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff10Ab"},
       "Bin",
       RegValue::Binary(std::string("\x00\xff\x10\xab", 4)),
       "REG_BINARY    00FF10AB"},
      {{"/ve", "/d", "default"}, "", RegValue::String("default"), "REG_SZ    default"},
  };
  // Each case adds one value under HKCU\Software\Zov, reads it back in-process, then queries it
  // through the tool.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"add", "HKCU\\Software\\Zov"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    // Success is reported on standard output with this exact line.
    EXPECT_EQ(r.out, "The operation completed successfully.\n");

    RegValue got;
    // A fresh in-process registry reads the stored type and data, so the check does not rely on
    // the tool's own display.
    ASSERT_TRUE(Registry().Read(Hive::CurrentUser, "Software\\Zov", c.name, got)) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;

    // The query uses the long root name and a lower-case path. The output shows the root in its
    // canonical upper-case form and the path as typed.
    std::vector<std::string> query = {"query", "hkey_current_user\\software\\zov"};
    if (c.name.empty()) {
      query.push_back("/ve");
    } else {
      query.push_back("/v");
      query.push_back(c.name);
    }
    r = Run(query);
    ASSERT_EQ(r.code, 0) << r.err;
    // The default value is shown as "(Default)", while /ve names it in the query.
    std::string display = c.name.empty() ? "(Default)" : c.name;
    EXPECT_EQ(r.out,
              "\nHKEY_CURRENT_USER\\software\\zov\n    " + display + "    " + c.shown + "\n\n");
  }
}

TEST_F(ZovregTest, QueryListsValuesThenSubkeysAndSearchesSubtrees) {
  auto reg = Registry();
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "b", "2"));
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "A", "1"));
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, "SOFTWARE\\zov\\Sub", "A", "deep"));
  ASSERT_TRUE(reg.CreateKey(Hive::LocalMachine, "SOFTWARE\\zov\\Empty"));

  // Values come first, sorted case-insensitively (A before b), then a blank line, then each
  // subkey's full path. Empty and Sub are listed whether or not they hold values.
  Result r = Run({"query", "HKLM\\SOFTWARE\\zov"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\zov\n"
            "    A    REG_SZ    1\n"
            "    b    REG_SZ    2\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\zov\\Empty\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\zov\\Sub\n");

  // /v a matches "A" case-insensitively, and /s searches the subtree. Each match gets its own
  // block, followed by a count line.
  r = Run({"query", "HKLM\\SOFTWARE\\zov", "/v", "a", "/s"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\zov\n"
            "    A    REG_SZ    1\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\zov\\Sub\n"
            "    A    REG_SZ    deep\n"
            "\nEnd of search: 2 match(es) found.\n");
}

TEST_F(ZovregTest, OverwriteAndDeleteAskUnlessForced) {
  ASSERT_EQ(Run({"add", "HKCU\\S", "/v", "Name", "/d", "old"}).code, 0);

  // Answering "no" leaves the value as it was and exits nonzero; the prompt is on standard output.
  Result r = Run({"add", "HKCU\\S", "/v", "name", "/d", "new"}, "no\n");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("Value name exists, overwrite(Yes/No)?"), std::string::npos) << r.out;
  EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "S", "Name"), "old");

  // The existing name is matched case-insensitively, and "yes" lets the overwrite through while
  // the name keeps its first spelling.
  r = Run({"add", "HKCU\\S", "/v", "name", "/d", "new"}, "yes\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "S", "Name"), "new");

  // /f skips the prompt entirely.
  r = Run({"add", "HKCU\\S", "/v", "name", "/d", "newer", "/f"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("overwrite"), std::string::npos);
  EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "S", "Name"), "newer");

  // Delete asks too, and the one-letter "n" counts as no.
  r = Run({"delete", "HKCU\\S", "/v", "Name"}, "n\n");
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(Registry().KeyExists(Hive::CurrentUser, "S"));
  EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "S", "Name"), "newer");

  // "y" counts as yes.
  r = Run({"delete", "HKCU\\S", "/v", "NAME"}, "y\n");
  EXPECT_EQ(r.code, 0) << r.err;
  RegValue v;
  EXPECT_FALSE(Registry().Read(Hive::CurrentUser, "S", "Name", v));
}

TEST_F(ZovregTest, DeleteRemovesValuesAndKeys) {
  auto reg = Registry();
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "K", "", "def"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "K", "a", "1"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "K", "b", "2"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "K\\Sub\\Deep", "c", "3"));

  // /ve removes only the default value, leaving a and b.
  ASSERT_EQ(Run({"delete", "HKCU\\K", "/ve", "/f"}).code, 0);
  EXPECT_EQ(Registry().Values(Hive::CurrentUser, "K").size(), 2u);
  // /va removes every value of the key but none of its subkeys.
  ASSERT_EQ(Run({"delete", "HKCU\\K", "/va", "/f"}).code, 0);
  EXPECT_TRUE(Registry().Values(Hive::CurrentUser, "K").empty());
  EXPECT_TRUE(Registry().KeyExists(Hive::CurrentUser, "K\\Sub\\Deep"));
  // A key path in a different case deletes K\Sub with everything below it and keeps K.
  ASSERT_EQ(Run({"delete", "HKCU\\k\\sub", "/f"}).code, 0);
  EXPECT_FALSE(Registry().KeyExists(Hive::CurrentUser, "K\\Sub"));
  EXPECT_TRUE(Registry().KeyExists(Hive::CurrentUser, "K"));
}

TEST_F(ZovregTest, ExportThenImportRestoresEveryTypeExactly) {
  auto reg = Registry();
  // The cases cover every type, non-UTF-8 string bytes, CR LF inside a string, and a name with
  // quotes and a backslash, all of which must survive export and import.
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"", RegValue::String("")},
      {"Plain", RegValue::String("C:\\Clarion11\\ \"quoted\"")},
      {"Unicode", RegValue::String("Grüße Ключ 𝄞")},
      {"Lines", RegValue::String("first\r\nsecond")},
      {"NotUtf8", RegValue::String(std::string("a\xff\xfe z", 5))},
      {"Expand", RegValue::String("%SystemRoot%\\system32;ü", RegType::ExpandSz)},
      {"Dword", RegValue::Dword(0x0000002a)},
      {"Qword", RegValue::Qword(0xFEDCBA9876543210ull)},
      {"Multi", RegValue::Multi({"one", "zwei", "три"})},
      {"MultiEmpty", RegValue::Multi({})},
      {"Binary", RegValue::Binary(std::string(200, '\x5a') + std::string("\0\x01", 2))},
      {"BinaryEmpty", RegValue::Binary("")},
      {"None", RegValue::Binary("\x01\x02", RegType::None)},
      {"Other", RegValue::Binary("xyz", static_cast<RegType>(0x1c))},
      {"name \"with\" \\ escapes", RegValue::String("v")},
  };
  for (const auto& [name, value] : values)
    ASSERT_TRUE(reg.Write(Hive::CurrentUser, "Software\\Zov", name, value)) << name;
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Software\\Zov\\Sub Key\\Deep", "x", "y"));
  ASSERT_TRUE(reg.CreateKey(Hive::CurrentUser, "Software\\Zov\\Empty"));

  // The tool exports the subtree to a file, which is inspected as raw bytes.
  Result r = Run({"export", "HKCU\\Software\\Zov", File("zov.reg")});
  ASSERT_EQ(r.code, 0) << r.err;
  // UTF-16LE with its byte-order mark, as every reader of this header expects.
  const std::string raw = ReadHostFile(File("zov.reg"));
  ASSERT_EQ(raw.substr(0, 2), "\xFF\xFE");
  // UTF-16 text has an even byte count.
  ASSERT_EQ(raw.size() % 2, 0u);
  // The Unicode value's line must appear as UTF-16 code units in the file, not as UTF-8 bytes
  // widened one by one.
  EXPECT_NE(raw.find(std::string("\"\0U\0n\0i\0c\0o\0d\0e\0\"\0=\0\"\0G\0r\0\xFC\0\xDF\0", 30)),
            std::string::npos);
  // The byte-order mark is skipped before decoding.
  const std::string exported = FromUtf16Le(raw.substr(2));
  // The file starts with the header, a blank line, the key, and the default value written as @.
  EXPECT_EQ(exported.rfind("Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Zov]\r\n@=\"\"\r\n",
                           0),
            0u)
      << exported;
  // A DWORD is written as eight lower-case hex digits.
  EXPECT_NE(exported.find("\"Dword\"=dword:0000002a\r\n"), std::string::npos);
  // Backslashes and double quotes inside string data are escaped with a backslash.
  EXPECT_NE(exported.find("\"Plain\"=\"C:\\\\Clarion11\\\\ \\\"quoted\\\"\"\r\n"),
            std::string::npos);
  // A multi-string is written as hex(7): its UTF-16LE bytes, with a terminator after each string.
  EXPECT_NE(exported.find("\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,7a,00"), std::string::npos);
  // Long hex lines end in ",\" and continue on a line indented by two spaces.
  EXPECT_NE(exported.find(",\\\r\n  5a,"), std::string::npos) << "long hex data is wrapped";

  // The whole subtree is deleted, so everything found afterwards comes from the import.
  ASSERT_TRUE(reg.DeleteKey(Hive::CurrentUser, "Software\\Zov"));
  r = Run({"import", File("zov.reg")});
  ASSERT_EQ(r.code, 0) << r.err;

  auto back = Registry();
  auto got = back.Values(Hive::CurrentUser, "Software\\Zov");
  // The same number of values comes back, so nothing was added or dropped.
  ASSERT_EQ(got.size(), values.size());
  for (const auto& [name, value] : values) {
    RegValue v;
    ASSERT_TRUE(back.Read(Hive::CurrentUser, "Software\\Zov", name, v)) << name;
    EXPECT_EQ(v, value) << name;
  }
  // The empty key and the key whose name has a space are both restored.
  EXPECT_EQ(back.SubKeys(Hive::CurrentUser, "Software\\Zov"),
            (std::vector<std::string>{"Empty", "Sub Key"}));
  EXPECT_EQ(back.ReadString(Hive::CurrentUser, "Software\\Zov\\Sub Key\\Deep", "x"), "y");

  // A second export of the imported tree is the same text.
  ASSERT_EQ(Run({"export", "HKCU\\Software\\Zov", File("again.reg"), "/y"}).code, 0);
  // Byte-for-byte equal to the first export.
  EXPECT_EQ(ReadHostFile(File("again.reg")), raw);
}

TEST_F(ZovregTest, UnmarkedAnsiFilesAreReadInTheAnsiCodePage) {
  // Both header forms are tried.
  for (const char* header : {"Windows Registry Editor Version 5.00", "REGEDIT4"}) {
    SCOPED_TRACE(header);
    // The file has no byte-order mark, and its name and data contain bytes above 0x7F.
    WriteHostFile(File("ansi.reg"), std::string(header) +
                                        "\r\n\r\n[HKEY_CURRENT_USER\\Ansi]\r\n"
                                        "\"Gr\xFC\xDF\"=\"d:\\\\cl\xE4rion 10\\\\ \x80\"\r\n");
    Result r = Run({"import", File("ansi.reg")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The high bytes were decoded through the ANSI code page into the characters of the expected
    // name and data, not kept as raw bytes.
    EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "Ansi", "Grüß"), "d:\\clärion 10\\ €");
  }
}

TEST_F(ZovregTest, ImportReadsHandWrittenFiles) {
  auto reg = Registry();
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Old\\Tree", "x", "1"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Keep", "gone", "1"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Keep", "stays", "1"));

  // LF line endings, a comment, escapes, a wrapped hex value and deletions.
  WriteHostFile(File("in.reg"),
                "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                "\n"
                "; set up the tool\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZOVToolsAll]\n"
                "@=\"default\"\n"
                "\"C11PATH\"=\"d:\\\\clarion11\\\\\"\n"
                "\"Quote\"=\"say \\\"hi\\\"\"\n"
                "\"Count\"=dword:0000ff01\n"
                "\"Path\"=hex(2):25,00,41,00,25,00,3b,00,\\\n"
                "  62,00,00,00\n"
                "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
                "\"Raw\"=hex:de,ad,be,ef\n"
                "\n"
                "[-HKEY_CURRENT_USER\\Old]\n"
                "\"ignored\"=\"under a deleted key\"\n"
                "\n"
                "[HKEY_CURRENT_USER\\Keep]\n"
                "\"gone\"=-\n");
  // A UTF-8 byte-order mark, LF line endings and a comment line are all accepted.
  Result r = Run({"import", File("in.reg")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "The operation completed successfully.\n");

  auto back = Registry();
  const std::string key = "SOFTWARE\\ZOVToolsAll";
  EXPECT_EQ(back.ReadString(Hive::LocalMachine, key, ""), "default");
  // The value name is looked up in lower case; it was written as C11PATH.
  EXPECT_EQ(back.ReadString(Hive::LocalMachine, key, "c11path"), "d:\\clarion11\\");
  EXPECT_EQ(back.ReadString(Hive::LocalMachine, key, "Quote"), "say \"hi\"");
  RegValue v;
  ASSERT_TRUE(back.Read(Hive::LocalMachine, key, "Count", v));
  EXPECT_EQ(v, RegValue::Dword(0xff01));
  ASSERT_TRUE(back.Read(Hive::LocalMachine, key, "Path", v));
  // The hex(2) line continued with ",\" is joined into one value and read as an ExpandSz string.
  EXPECT_EQ(v, RegValue::String("%A%;b", RegType::ExpandSz));
  ASSERT_TRUE(back.Read(Hive::LocalMachine, key, "List", v));
  EXPECT_EQ(v, RegValue::Multi({"a", "b"}));
  ASSERT_TRUE(back.Read(Hive::LocalMachine, key, "Big", v));
  // hex(b) is an 8-byte little-endian QWORD, so 01 followed by seven zero bytes reads as 1.
  EXPECT_EQ(v, RegValue::Qword(1));
  ASSERT_TRUE(back.Read(Hive::LocalMachine, key, "Raw", v));
  EXPECT_EQ(v, RegValue::Binary("\xde\xad\xbe\xef"));
  // [-KEY] deletes the key with its subtree, and the value listed under that header does not bring
  // the key back.
  EXPECT_FALSE(back.KeyExists(Hive::CurrentUser, "Old"));
  // "=-" deletes one value and leaves the others in the key.
  EXPECT_FALSE(back.Read(Hive::CurrentUser, "Keep", "gone", v));
  EXPECT_EQ(back.ReadString(Hive::CurrentUser, "Keep", "stays"), "1");
}

TEST_F(ZovregTest, ImportReadsUtf16FilesWithCrLf) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\.zov]\r\n@=\"Zöv\"\r\n";
  // UTF-16LE with its byte-order mark, as the registry editor writes it.
  std::string utf16 = "\xFF\xFE";
  // Every byte here is ASCII except ö, so each byte becomes one 16-bit unit with a zero high byte.
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC3) {  // the one two-byte character, "ö" (U+00F6)
      // The two UTF-8 bytes of ö are folded into one code point: the second byte 0xB6 masked with
      // 0x3F gives 0x36, and 0xC0 | 0x36 = 0xF6, which is U+00F6.
      c = static_cast<unsigned char>(0xC0 | (text[++i] & 0x3F));
    }
    utf16.push_back(static_cast<char>(c));
    utf16.push_back('\0');
  }
  WriteHostFile(File("u16.reg"), utf16);
  Result r = Run({"import", File("u16.reg")});
  ASSERT_EQ(r.code, 0) << r.err;
  // The HKEY_CLASSES_ROOT key is stored in the user's Software\Classes.
  EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "Software\\Classes\\.zov", ""), "Zöv");
}

TEST_F(ZovregTest, BadInputsFailWithAnErrorLine) {
  ASSERT_EQ(Run({"add", "HKCU\\Exists", "/v", "v", "/d", "1"}).code, 0);
  // The first line is not a registry file header.
  WriteHostFile(File("notreg.txt"), "hello\n[HKEY_CURRENT_USER\\X]\n");
  WriteHostFile(File("bad.reg"),
                "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Partial]\n"
                "\"ok\"=\"1\"\n\"bad\"=dword:xyz\n");
  // HKEY_USERS is a root that import refuses.
  WriteHostFile(File("badroot.reg"),
                "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\X]\n\"a\"=\"1\"\n");
  // A value line appears before any key header.
  WriteHostFile(File("orphan.reg"), "Windows Registry Editor Version 5.00\n\n\"a\"=\"1\"\n");
  // NUL characters in names: a value that could never be deleted by its name.
  const std::string nul(1, '\0');
  WriteHostFile(File("nulvalue.reg"),
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_CURRENT_USER\\N]\n\"a" +
                    nul + "b\"=\"1\"\n");
  WriteHostFile(File("nulkey.reg"),
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_CURRENT_USER\\N" +
                    nul + "x]\n\"a\"=\"1\"\n");
  std::string nul16 = "\xFF\xFE";
  // Each byte is followed by a zero byte, making the UTF-16LE form of this ASCII text, with a NUL
  // unit inside the value name. The mark comes first.
  for (char c : "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\N]\r\n\"a" + nul +
                    "b\"=\"1\"\r\n") {
    nul16.push_back(c);
    nul16.push_back('\0');
  }
  WriteHostFile(File("nulvalue16.reg"), nul16);

  // Each case must fail with exactly one line on standard error, starting with "ERROR: ".
  const std::vector<std::vector<std::string>> cases = {
      {"query", "HKXX\\Software"},
      {"query", "\\\\server\\HKLM\\Software"},
      {"query", "HKCU\\Missing"},
      {"query", "HKCU\\Exists", "/v", "missing"},
      {"query", "HKCU\\Exists", "/ve"},
      {"query", "HKCU\\Exists", "/v"},
      {"query"},
      {"frobnicate", "HKCU\\Exists"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_FOO", "/d", "1"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_DWORD", "/d", "12x"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_QWORD", "/d", "-1"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_BINARY", "/d", "abc"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_BINARY", "/d", "zz"},
      {"add", "HKCU\\Exists", "/v", "x", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"},
      {"add", "HKCU\\Exists", "/v", "x", "/ve"},
      {"add", "HKCU\\Exists", "/v", "x", "/v", "y"},
      {"delete", "HKCU\\Missing", "/f"},
      {"delete", "HKCU\\Exists", "/v", "missing", "/f"},
      {"delete", "HKCU", "/f"},
      {"export", "HKCU\\Missing", File("out.reg")},
      {"export", "HKCU\\Exists", File("no/such/folder/out.reg")},
      {"import", File("missing.reg")},
      {"import", File("notreg.txt")},
      {"import", File("bad.reg")},
      {"import", File("badroot.reg")},
      {"import", File("orphan.reg")},
      {"import", File("nulvalue.reg")},
      {"import", File("nulkey.reg")},
      {"import", File("nulvalue16.reg")},
  };
  for (const auto& args : cases) {
    std::string shown;
    // The arguments are joined only to label a failure.
    for (const auto& a : args) shown += a + " ";
    Result r = Run(args);
    EXPECT_NE(r.code, 0) << shown;
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << shown << "-> " << r.err;
    // The first newline must be the last character, so the message is a single line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << "-> one line: " << r.err;
  }
  // A file with a bad line changes nothing, not even the lines before it.
  EXPECT_FALSE(Registry().KeyExists(Hive::CurrentUser, "Partial"));
  // No file with a NUL in a key or value name created its key.
  EXPECT_FALSE(Registry().KeyExists(Hive::CurrentUser, "N"));
  Result r = Run({"import", File("bad.reg")});
  EXPECT_NE(r.err.find("Line 5"), std::string::npos) << r.err;
  // "Exists" still holds only its one value, so no failing add wrote anything.
  EXPECT_EQ(Registry().Values(Hive::CurrentUser, "Exists").size(), 1u);
}

TEST_F(ZovregTest, ALockedMachineHiveRefusesWritesWithAccessDenied) {
  fs::create_directories(RegDir());
  std::string machine = Registry().MachineHiveFile();
  // An empty read-only machine hive, like AnEmptyReadOnlyHiveFileInASharedFolderReadsAsEmpty in
  // the SQLite tests.
  WriteHostFile(machine, "");
  fs::permissions(machine, fs::perms(0444));
  WriteHostFile(File("m.reg"),
                "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\n");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"add", "HKLM\\SOFTWARE\\zov", "/v", "root", "/d", "c:\\", "/f"},
           {"add", "HKLM\\SOFTWARE\\zov"},
           {"import", File("m.reg")}}) {
    Result r = Run(args);
    EXPECT_NE(r.code, 0) << args[0];
    // The message starts with the Windows wording for access denied.
    EXPECT_EQ(r.err.rfind("ERROR: Access is denied", 0), 0u) << r.err;
  }
  // The file stayed at zero bytes through all three attempts.
  EXPECT_EQ(fs::file_size(machine), 0u);
  // The user's hive next to it still takes writes.
  EXPECT_EQ(Run({"add", "HKCU\\SOFTWARE\\zov", "/v", "root", "/d", "c:\\"}).code, 0);
}

TEST_F(ZovregTest, AnImportThatFailsWhileWritingLeavesTheRegistryAsItWas) {
  ASSERT_EQ(Run({"add", "HKCU\\Before", "/v", "v", "/d", "1"}).code, 0);
  // The machine hive is seeded with a class key before it is locked.
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\Classes\\.machine", "/ve", "/d", "m"}).code, 0);
  std::string machine = Registry().MachineHiveFile();
  // The machine hive becomes read-only after holding data, so its user-side changes succeed until
  // the first machine write fails.
  fs::permissions(machine, fs::perms(0444));
  const std::string head = "Windows Registry Editor Version 5.00\n\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"user values, then machine values",
       head + "[HKEY_CURRENT_USER\\Imported]\n\"a\"=\"1\"\n\"b\"=\"2\"\n"
              "[-HKEY_CURRENT_USER\\Before]\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported]\n\"c\"=\"3\"\n\"d\"=\"4\"\n"},
      {"user values, then a delete that reaches the machine's class",
       head + "[HKEY_CURRENT_USER\\Imported]\n\"a\"=\"1\"\n"
              "[HKEY_CURRENT_USER\\Before]\n\"v\"=-\n"
              "[-HKEY_CLASSES_ROOT\\.machine]\n"},
  };
  for (const auto& c : cases) {
    WriteHostFile(File("mixed.reg"), c.text);
    Result r = Run({"import", File("mixed.reg")});
    EXPECT_NE(r.code, 0) << c.what;
    EXPECT_EQ(r.err.rfind("ERROR: Access is denied", 0), 0u) << c.what << ": " << r.err;
    // Both cases must leave nothing: the earlier user writes and deletes are undone with the
    // failing step.
    EXPECT_FALSE(Registry().KeyExists(Hive::CurrentUser, "Imported")) << c.what;
    EXPECT_EQ(Registry().ReadString(Hive::CurrentUser, "Before", "v"), "1") << c.what;
  }
  // With the machine hive writable again the same file goes in whole.
  fs::permissions(machine, fs::perms(0600));
  // mixed.reg now holds the second case, which imports whole once the machine hive is writable.
  EXPECT_EQ(Run({"import", File("mixed.reg")}).code, 0);
  EXPECT_TRUE(Registry().KeyExists(Hive::CurrentUser, "Imported"));
  // The class delete went through to the machine hive.
  EXPECT_FALSE(Registry().KeyExists(Hive::ClassesRoot, ".machine"));
}

TEST_F(ZovregTest, HelpAndUsage) {
  Result r = Run({"/?"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("zovreg query KEY"), std::string::npos);
  // It says which prefix, and so which registry, it works on.
  EXPECT_NE(r.out.find("Prefix in use: our own prefix: drives in "), std::string::npos) << r.out;
  // The help shows the folder from ZOV_REGISTRY_DIR.
  EXPECT_NE(r.out.find("registry in " + RegDir() + " (ZOV_REGISTRY_DIR is set)"), std::string::npos)
      << r.out;
  r = Run({"add", "/?"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("zovreg add KEY"), std::string::npos);
  // With no arguments, the usage goes to standard error and the exit status is nonzero.
  r = Run({});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("zovreg import FILE"), std::string::npos);
}

TEST_F(ZovregTest, AWinePrefixThatCannotBeUsedIsOneErrorAndNoOtherRegistry) {
  const std::string prefix = File("prefix");
  // A folder with a dosdevices subfolder serves as the prefix given in WINEPREFIX.
  fs::create_directories(prefix + "/dosdevices");
  // An empty folder used as PATH, so no wine program can be found.
  fs::create_directories(File("nowine"));
  struct Case {
    std::string env;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"ZOV_PREFIX=wine PATH=" + ShellQuote(File("nowine")),
       {"The Wine prefix " + prefix + " cannot be used", "Wine is not installed",
        "ZOV_PREFIX=own"}},
      {"ZOV_PREFIX=wine ZOV_REGISTRY_DIR=" + ShellQuote(RegDir()),
       {"ZOV_REGISTRY_DIR names a part of our own prefix", "ZOV_PREFIX=own"}},
      {"ZOV_PREFIX=windows", {"ZOV_PREFIX=own or ZOV_PREFIX=wine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    // env -u clears the inherited variables, so only the prefix and the case's own settings
    // decide.
    Result r = RunShell(
        "env -u ZOV_REGISTRY_DIR -u ZOV_DOSDEVICES WINEPREFIX=" + ShellQuote(prefix) + " " + c.env +
        " " + ShellQuote(ZOVREG_PATH) + " add 'HKCU\\Software\\zov' /v x /d 1 /f");
    // Exactly status 1, nothing on standard output and a single error line.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    for (const auto& part : c.parts) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  }
  // No case fell back to the registry folder: it was never created.
  EXPECT_FALSE(fs::exists(RegDir()));
}

TEST_F(ZovregTest, TwoProcessesWritingOneKeyAtOnceLoseNothing) {
  constexpr int kPerProcess = 500;
  for (const char* who : {"a", "b"}) {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Busy]\n";
    for (int i = 0; i < kPerProcess; ++i) {
      char dword[16];
      // The format gives eight hex digits (i = 255 becomes 000000ff); 16 bytes hold them and the
      // terminator.
      std::snprintf(dword, sizeof dword, "%08x", static_cast<unsigned>(i));
      text += "\"" + std::string(who) + std::to_string(i) + "\"=dword:" + dword + "\n";
    }
    // a.reg and b.reg write disjoint names (a0…, b0…) into the same key.
    WriteHostFile(File(std::string(who) + ".reg"), text);
  }
  // Both start together on a hive neither has created yet; each value is its own transaction.
  Result r = RunShell(Command({"import", File("a.reg")}) + " & a=$!; " +
                      Command({"import", File("b.reg")}) + " & b=$!; wait $a && wait $b");
  ASSERT_EQ(r.code, 0) << r.err;
  // Neither process reported an error, such as a busy or locked hive.
  EXPECT_EQ(r.err, "");

  auto reg = Registry();
  auto values = reg.Values(Hive::CurrentUser, "Software\\Busy");
  // 2 × 500 = 1000 values: no write from either process was lost.
  ASSERT_EQ(values.size(), 2u * kPerProcess);
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < kPerProcess; ++i) {
      RegValue v;
      std::string name = who + std::to_string(i);
      ASSERT_TRUE(reg.Read(Hive::CurrentUser, "Software\\Busy", name, v)) << name;
      // Each value holds its own index, so no write landed under the wrong name.
      EXPECT_EQ(v, RegValue::Dword(static_cast<uint32_t>(i))) << name;
    }
  }
}

}  // namespace
}  // namespace zov
