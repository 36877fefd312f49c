/*
 * Runs one set of registry tests against any backend a RegistryAdapter can build. SetUp asks the
 * adapter's make function for a store, skips the test with the reason it returns when there is
 * none, and opens one Registry connection on it. Each test works only under keys named after
 * itself: K for ordinary keys and C for class keys. TearDown deletes both from the current-user
 * and local-machine hives, so a shared store carries nothing from one test to the next. Several
 * tests re-read through a second connection from the same store, and Dump flattens a subtree into
 * lines so two states can be compared whole.
 */
#include "registry_behaviour.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace zov::test {

namespace {

// Short names for the three hives the tests touch.
constexpr Hive CU = Hive::CurrentUser;
constexpr Hive LM = Hive::LocalMachine;
constexpr Hive CR = Hive::ClassesRoot;

// Casting to unsigned char keeps UTF-8 bytes above 0x7F from reaching toupper as negative values.
// Under the C locale only a–z change, so multibyte names pass through unchanged and only their
// ASCII letters are raised.
std::string AsciiUpper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The key with everything below it, names as stored, one line per key and per value.
std::vector<std::string> Dump(Registry& reg, Hive hive, const std::string& key) {
  // One line per key and per value, in the order the registry returns them, so two dumps differ
  // whenever content or listing order differs.
  std::vector<std::string> out;
  // A std::function is used so the lambda can call itself. `full` is the path handed to the
  // registry; `rel` is the path shown in the output, relative to the starting key, so the dumps of
  // different subtrees are comparable.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& full,
                                                                         const std::string& rel) {
    // The starting key is written as "[]" and a subkey named B as "[\B]". Each key's values follow
    // its own line, before the keys below it.
    out.push_back("[" + rel + "]");
    // A value named Color holding "red" becomes "Color=N:red", where N is the integer of its
    // RegType.
    for (const auto& v : reg.Values(hive, full))
      out.push_back(v.name + "=" + std::to_string(static_cast<int>(v.value.type)) + ":" +
                    v.value.data);
    for (const auto& sub : reg.SubKeys(hive, full)) walk(full + "\\" + sub, rel + "\\" + sub);
  };
  // A missing key yields an empty vector, not a "[]" line, so a deleted subtree never equals an
  // existing empty key.
  if (reg.KeyExists(hive, key)) walk(key, "");
  return out;
}

}  // namespace

// A null store means the backend cannot run here. The test is skipped with the adapter's reason
// and reg_ stays null.
void RegistryBehaviour::SetUp() {
  std::string skip;
  store_ = GetParam().make(skip);
  if (!store_) GTEST_SKIP() << skip;
  // Parameterised test names carry a slash before the parameter name. It is replaced with an
  // underscore before the name becomes a key-name component.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  base_ = name;
  // base_ must be set before any test calls K or C, and TearDown relies on reg_ being set only
  // when SetUp got this far.
  reg_ = store_->Open();
}

void RegistryBehaviour::TearDown() {
  // A skipped test never opened a connection and wrote nothing, so there is nothing to remove.
  if (!reg_) return;
  // A shared store keeps nothing of this test.
  for (Hive hive : {CU, LM}) {
    reg_->DeleteKey(hive, K());
    reg_->DeleteKey(hive, "Software\\Classes\\" + C());
  }
}

// Builds Software\ZovTest\<base>, with `sub` appended after a backslash when it is not empty. For
// example, K("A\\B") is Software\ZovTest\<base>\A\B and K() is the test's own root.
std::string RegistryBehaviour::K(std::string_view sub) const {
  std::string k = "Software\\ZovTest\\" + base_;
  if (!sub.empty()) k += "\\" + std::string(sub);
  return k;
}

// Builds a top-level class name without any Software\Classes prefix. Tests use it directly under
// ClassesRoot, or prefix it with "Software\\Classes\\" to reach one hive's copy.
std::string RegistryBehaviour::C(std::string_view sub) const {
  std::string k = "ZovTest_" + base_;
  if (!sub.empty()) k += "\\" + std::string(sub);
  return k;
}

TEST_P(RegistryBehaviour, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  Registry& reg = *reg_;
  ASSERT_TRUE(reg.WriteString(CU, K("MyApp"), "Color", "red"));
  // The whole path and the value name are upper-cased here. The write must still reach the key and
  // value made on the previous line rather than creating new ones.
  ASSERT_TRUE(reg.WriteString(CU, AsciiUpper(K("myapp")), "COLOR", "blue"));
  ASSERT_TRUE(reg.WriteString(CU, K("Ärger\\Ключ"), "Größe", "1"));

  EXPECT_EQ(reg.ReadString(CU, K("MYAPP"), "color"), "blue");
  // The fold maps one character to one, not "ß" to "SS". GRÖSSE is therefore a different name and
  // reads as the empty string.
  EXPECT_EQ(reg.ReadString(CU, K("äRGER\\КЛЮЧ"), "GRÖSSE"), "");
  // Ä/ä, Cyrillic letters and Ö/ö fold to each other, so this mixed spelling finds the value
  // written as Größe.
  EXPECT_EQ(reg.ReadString(CU, K("äRGER\\КЛЮЧ"), "gRÖße"), "1");

  // Only direct children are listed: "Ärger" but not "Ärger\Ключ". Each keeps the spelling it was
  // first created with, even though the query path is upper-cased.
  EXPECT_EQ(reg.SubKeys(CU, AsciiUpper(K())), (std::vector<std::string>{"MyApp", "Ärger"}));
  auto values = reg.Values(CU, K("MyApp"));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Color");
  // One value remains: the name keeps its first spelling "Color" and the data is the later "blue".
  EXPECT_EQ(values[0].value, RegValue::String("blue"));
}

TEST_P(RegistryBehaviour, EveryTypeComesBackAsWritten) {
  // Every type is covered, including empty data, a type given only by its number, and the default
  // value under the empty name.
  const std::vector<std::pair<std::string, RegValue>> cases = {
      {"sz", RegValue::String("C:\\Clarion11\\ \"quoted\" ünï")},
      {"sz-empty", RegValue::String("")},
      {"expand", RegValue::String("%SystemRoot%\\bin", RegType::ExpandSz)},
      {"dword", RegValue::Dword(0xDEADBEEF)},
      {"qword", RegValue::Qword(0x0102030405060708ull)},
      {"multi", RegValue::Multi({"one", "two", "three"})},
      {"multi-empty", RegValue::Multi({})},
      {"binary", RegValue::Binary(std::string("\0\x01\xFF\0", 4))},
      {"binary-empty", RegValue::Binary("")},
      {"none", RegValue::Binary("xy", RegType::None)},
      {"other", RegValue::Binary("abc", static_cast<RegType>(0x1c))},
      {"", RegValue::String("default value")},
  };
  // ErrorText is streamed on failure, so a backend that rejects a type says why.
  for (const auto& [name, value] : cases)
    ASSERT_TRUE(reg_->Write(LM, K("Types"), name, value)) << name << ": " << reg_->ErrorText();
  auto reg = store_->Open();  // a new connection: nothing comes from what the first one kept
  for (const auto& [name, value] : cases) {
    RegValue got;
    // Read fills `got` with type and data, and EXPECT_EQ compares both.
    ASSERT_TRUE(reg->Read(LM, K("Types"), name, got)) << name;
    EXPECT_EQ(got, value) << name;
  }
  // The names are distinct and the empty name counts as a value, so exactly one entry per case
  // must be listed and nothing more.
  EXPECT_EQ(reg->Values(LM, K("Types")).size(), cases.size());
}

TEST_P(RegistryBehaviour, LargeValuesAndLongListingsComeBackWhole) {
  // 1 << 20 bytes, a 1 MiB binary value.
  std::string big(1 << 20, '\0');
  // 7 and the prime 251 share no factor, so the pattern cycles every 251 bytes. It contains zero
  // bytes (i = 0, 251, …) and never lines up with power-of-two boundaries: 0, 7, 14, …
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(reg_->Write(CU, K("Big"), "blob", RegValue::Binary(big)));
  // 300 values of 300 characters each force listings past any small fixed buffer or page.
  const std::string text(300, 'x');
  // Names run v1000 to v1299, all four digits, so case-insensitive text order equals numeric
  // order.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(reg_->WriteString(CU, K("Many"), "v" + std::to_string(1000 + i), text));

  RegValue got;
  ASSERT_TRUE(reg_->Read(CU, K("Big"), "blob", got));
  // The data is compared with == inside EXPECT_TRUE, so a failure does not print two megabyte
  // strings.
  EXPECT_TRUE(got.data == big);
  auto values = reg_->Values(CU, K("Many"));
  ASSERT_EQ(values.size(), 300u);
  EXPECT_EQ(values.front().name, "v1000");
  EXPECT_EQ(values.back().name, "v1299");
  EXPECT_EQ(values.back().value.Text(), text);
}

TEST_P(RegistryBehaviour, KeyPathsIgnoreLeadingAndEmptyComponents) {
  // The path written is "\<K>\\A\": a leading backslash, an empty component and a trailing one. It
  // must resolve to K\A.
  ASSERT_TRUE(reg_->WriteString(CU, "\\" + K() + "\\\\A\\", "v", "1"));
  EXPECT_EQ(reg_->ReadString(CU, K("A"), "v"), "1");
  // Doubled leading backslashes, a lower-case "a" and a trailing empty component still name the
  // key made above.
  EXPECT_TRUE(reg_->KeyExists(CU, "\\\\" + K() + "\\a\\\\"));
  // Exactly one child, "A": empty components created no extra keys.
  EXPECT_EQ(reg_->SubKeys(CU, K()), std::vector<std::string>{"A"});
}

TEST_P(RegistryBehaviour, MissingKeysAndValuesReportNotFound) {
  Registry& reg = *reg_;
  ASSERT_TRUE(reg.WriteString(CU, K("A"), "v", "1"));
  RegValue v;
  EXPECT_FALSE(reg.Read(CU, K("B"), "v", v));
  // A missing key is reported as not found, like a missing value.
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  // The error text names the full key path, and a missing value's text names the value in double
  // quotes.
  EXPECT_NE(reg.ErrorText().find(K("B")), std::string::npos) << reg.ErrorText();
  EXPECT_FALSE(reg.Read(CU, K("A"), "w", v));
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  EXPECT_NE(reg.ErrorText().find("\"w\""), std::string::npos) << reg.ErrorText();
  EXPECT_FALSE(reg.KeyExists(CU, K("B")));
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  // Listing a missing key returns an empty vector and also sets not-found. That is how callers
  // tell it from an existing key with no children.
  EXPECT_TRUE(reg.SubKeys(CU, K("B")).empty());
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  EXPECT_TRUE(reg.Values(CU, K("B")).empty());
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  // The roots always exist; a successful call clears the previous error.
  EXPECT_TRUE(reg.KeyExists(LM, ""));
  // An empty path names the hive root, which exists in every store.
  EXPECT_EQ(reg.ErrorCode(), 0);
  // A failure followed by a success must leave the error code at 0.
  EXPECT_FALSE(reg.Read(CU, K("B"), "v", v));
  EXPECT_TRUE(reg.Read(CU, K("A"), "v", v));
  EXPECT_EQ(reg.ErrorCode(), 0);
}

TEST_P(RegistryBehaviour, DeleteValueAndDeleteKeyWithItsSubtree) {
  Registry& reg = *reg_;
  ASSERT_TRUE(reg.WriteString(CU, K("A"), "keep", "1"));
  ASSERT_TRUE(reg.WriteString(CU, K("A"), "drop", "2"));
  ASSERT_TRUE(reg.WriteString(CU, K("A\\B\\C"), "deep", "3"));
  ASSERT_TRUE(reg.WriteString(CU, K("A\\B"), "mid", "4"));
  // "AB" shares a prefix with "A". Deleting A below must not remove it as if keys were matched by
  // string prefix.
  ASSERT_TRUE(reg.WriteString(CU, K("AB"), "sibling", "5"));

  // Key path and value name both match case-insensitively.
  EXPECT_TRUE(reg.DeleteValue(CU, K("a"), "DROP"));
  EXPECT_FALSE(reg.DeleteValue(CU, K("a"), "drop"));
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  EXPECT_EQ(reg.ReadString(CU, K("A"), "keep"), "1");

  // Deleting B also removes C below it, while A and its values stay.
  EXPECT_TRUE(reg.DeleteKey(CU, K("a\\b")));
  EXPECT_FALSE(reg.KeyExists(CU, K("A\\B\\C")));
  EXPECT_FALSE(reg.KeyExists(CU, K("A\\B")));
  EXPECT_TRUE(reg.KeyExists(CU, K("A")));
  // A key made again under the same name starts empty: no value of the old subtree survives.
  ASSERT_TRUE(reg.CreateKey(CU, K("A\\B\\C")));
  EXPECT_TRUE(reg.Values(CU, K("A\\B\\C")).empty());
  EXPECT_TRUE(reg.Values(CU, K("A\\B")).empty());

  EXPECT_TRUE(reg.DeleteKey(CU, K("A")));
  EXPECT_EQ(reg.SubKeys(CU, K()), std::vector<std::string>{"AB"});
  EXPECT_EQ(reg.ReadString(CU, K("AB"), "sibling"), "5");
  // The subtree is already gone, so a second delete reports not found.
  EXPECT_FALSE(reg.DeleteKey(CU, K("A")));
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  // "\" resolves to the hive root, which cannot be deleted and reports access denied.
  EXPECT_FALSE(reg.DeleteKey(CU, "\\"));
  EXPECT_EQ(reg.ErrorCode(), win32::kAccessDenied);
}

TEST_P(RegistryBehaviour, EnumerationIsInCaseInsensitiveOrder) {
  Registry& reg = *reg_;
  // Created in scrambled order and mixed case, so any sorted result comes from the registry.
  for (const char* name : {"gamma", "Beta", "alpha", "ALPHA2", "delta", "Alpha1"})
    ASSERT_TRUE(reg.CreateKey(CU, K(std::string("K\\") + name)));
  for (const char* name : {"zed", "Yak", "", "b", "A"})
    ASSERT_TRUE(reg.WriteString(CU, K("K"), name, name));
  // The names are compared case-insensitively, so "alpha" comes before "Alpha1", which comes
  // before "ALPHA2", while each keeps its own spelling.
  EXPECT_EQ(reg.SubKeys(CU, K("K")),
            (std::vector<std::string>{"alpha", "Alpha1", "ALPHA2", "Beta", "delta", "gamma"}));
  std::vector<std::string> names;
  for (const auto& v : reg.Values(CU, K("K"))) names.push_back(v.name);
  // The default value's empty name sorts first, and "A" and "b" order as a and b.
  EXPECT_EQ(names, (std::vector<std::string>{"", "A", "b", "Yak", "zed"}));
}

TEST_P(RegistryBehaviour, ClassesRootShowsTheMachineClassesAndTakesWrites) {
  Registry& reg = *reg_;
  const std::string classes = "Software\\Classes\\";
  // The machine hive gets .txt with two values and .doc; the user hive gets .TXT (differently
  // cased) and .zov only.
  ASSERT_TRUE(reg.WriteString(LM, classes + C(".txt"), "", "txtfile"));
  ASSERT_TRUE(reg.WriteString(LM, classes + C(".txt"), "Content Type", "text/plain"));
  ASSERT_TRUE(reg.WriteString(LM, classes + C(".doc"), "", "docfile"));
  ASSERT_TRUE(reg.WriteString(CU, classes + C(".TXT"), "", "mytext"));
  ASSERT_TRUE(reg.WriteString(CU, classes + C(".zov"), "", "zovfile"));

  // A leading backslash in a ClassesRoot path is ignored, as in other hives.
  EXPECT_EQ(reg.ReadString(CR, "\\" + C(".doc"), ""), "docfile");
  EXPECT_EQ(reg.ReadString(CR, C(".txt"), "content type"), "text/plain");
  std::vector<std::string> valueNames;
  for (const auto& v : reg.Values(CR, C(".txt"))) valueNames.push_back(v.name);
  // These two names are listed in either mode. In a merging store both hives have a default under
  // .txt, yet it appears once, and the machine's Content Type still shows through.
  EXPECT_EQ(valueNames, (std::vector<std::string>{"", "Content Type"}));
  if (store_->MergesUserClasses()) {
    // The user's classes first, the machine's behind them.
    EXPECT_EQ(reg.ReadString(CR, C(".txt"), ""), "mytext");
    EXPECT_TRUE(reg.KeyExists(CR, C(".zov")));
    // ".TXT" is listed in the user's spelling because the user's key hides the machine's.
    EXPECT_EQ(reg.SubKeys(CR, C()), (std::vector<std::string>{".doc", ".TXT", ".zov"}));
  } else {
    EXPECT_EQ(reg.ReadString(CR, C(".txt"), ""), "txtfile");
    EXPECT_FALSE(reg.KeyExists(CR, C(".zov")));
    // Without merging, ClassesRoot is the machine's classes alone, so .zov is absent.
    EXPECT_EQ(reg.SubKeys(CR, C()), (std::vector<std::string>{".doc", ".txt"}));
  }

  // A write lands in one hive's classes; the other hive's stay as they were.
  const Hive target = store_->ClassesWriteHive();
  // The hive that must stay untouched by a ClassesRoot write.
  const Hive other = target == CU ? LM : CU;
  // The shell\open\command keys do not exist yet, so this write creates them through ClassesRoot.
  ASSERT_TRUE(reg.WriteString(CR, C(".doc\\shell\\open\\command"), "", "ed %1"));
  EXPECT_EQ(reg.ReadString(target, classes + C(".doc\\shell\\open\\command"), ""), "ed %1");
  // Not even the parent shell key appears in the other hive.
  EXPECT_FALSE(reg.KeyExists(other, classes + C(".doc\\shell")));
  EXPECT_EQ(reg.ReadString(CR, C(".doc\\shell\\open\\command"), ""), "ed %1");

  // A delete removes the visible key: the user's shows the machine's again.
  ASSERT_TRUE(reg.DeleteKey(CR, C(".txt")));
  if (store_->MergesUserClasses()) {
    // Merging: the user's .TXT is gone, the machine's .txt shows again, and the machine's key
    // itself stays.
    EXPECT_EQ(reg.ReadString(CR, C(".txt"), ""), "txtfile");
    EXPECT_TRUE(reg.KeyExists(LM, classes + C(".txt")));
  } else {
    // Without merging, the visible key is the machine's, so the delete removes it from HKLM.
    EXPECT_FALSE(reg.KeyExists(CR, C(".txt")));
    EXPECT_FALSE(reg.KeyExists(LM, classes + C(".txt")));
  }
}

// Two separate connections on one store: each must see the other's writes at once, with names
// matched case-insensitively across them.
TEST_P(RegistryBehaviour, TwoConnectionsSeeEachOthersWrites) {
  auto a = store_->Open();
  auto b = store_->Open();
  ASSERT_TRUE(a->WriteString(CU, K("Shared"), "fromA", "1"));
  EXPECT_EQ(b->ReadString(CU, K("shared"), "fromA"), "1");
  ASSERT_TRUE(b->WriteString(CU, K("SHARED"), "fromB", "2"));
  EXPECT_EQ(a->Values(CU, K("Shared")).size(), 2u);
  ASSERT_TRUE(b->DeleteKey(CU, K("Shared")));
  EXPECT_FALSE(a->KeyExists(CU, K("Shared")));
}

TEST_P(RegistryBehaviour, NamesAreDataNotCode) {
  // The strings carry SQL quotes and comment markers, shell metacharacters and printf conversions.
  // They are used as key, value name and data, and must come back byte for byte.
  for (const std::string evil : {"x'); DROP TABLE keys; --", "%s%n \"$(id)\" `id` ;|&"}) {
    ASSERT_TRUE(reg_->WriteString(CU, K(evil), evil, evil));
    EXPECT_EQ(reg_->ReadString(CU, K(evil), evil), evil);
  }
  // Neither string contains a backslash, so each makes exactly one subkey. A count of two shows no
  // name was split, merged or lost.
  EXPECT_EQ(reg_->SubKeys(CU, K()).size(), 2u);
}

TEST_P(RegistryBehaviour, ChangesAreKeptOrUndoneAsOneGroup) {
  Registry& reg = *reg_;
  // With no group open, EndChanges succeeds and does nothing.
  EXPECT_TRUE(reg.EndChanges(CU, true));  // no group open: nothing to end
  // The first pass drops its group and the second keeps it, each in its own subtree ("Dropped" or
  // "Kept"), so the passes cannot interfere.
  for (bool keep : {false, true}) {
    const std::string r = keep ? "Kept" : "Dropped";
    SCOPED_TRACE(r);
    ASSERT_TRUE(reg.WriteString(CU, K(r + "\\App"), "Color", "red"));
    ASSERT_TRUE(reg.Write(CU, K(r + "\\App"), "Size", RegValue::Dword(7)));
    ASSERT_TRUE(reg.WriteString(CU, K(r + "\\App"), "", "default"));
    ASSERT_TRUE(reg.Write(CU, K(r + "\\Gone\\Deep"), "List", RegValue::Multi({"a", "b"})));
    ASSERT_TRUE(
        reg.Write(CU, K(r + "\\Gone"), "Bin", RegValue::Binary(std::string("\x01\0\x02", 3))));
    // A class key is set up too. The group is opened on CU, and changes made through ClassesRoot
    // must follow it.
    ASSERT_TRUE(reg.WriteString(CR, C(r), "", "zovfile"));
    const auto before = Dump(reg, CU, K(r));
    const auto classesBefore = Dump(reg, CR, C(r));

    ASSERT_TRUE(reg.BeginChanges(CU)) << reg.ErrorText();
    EXPECT_FALSE(reg.BeginChanges(CU));
    // Groups do not nest: a second BeginChanges on the same hive fails with invalid parameter.
    EXPECT_EQ(reg.ErrorCode(), win32::kInvalidParameter);
    EXPECT_TRUE(reg.WriteString(CU, K(r + "\\App"), "COLOR", "blue"));
    EXPECT_TRUE(reg.WriteString(CU, K(r + "\\App"), "New", "1"));
    EXPECT_TRUE(reg.DeleteValue(CU, K(r + "\\App"), "Size"));
    // A failing step inside the group neither ends nor spoils it.
    EXPECT_FALSE(reg.DeleteValue(CU, K(r + "\\App"), "Missing"));
    EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
    EXPECT_TRUE(reg.WriteString(CU, K(r + "\\Fresh\\A\\B"), "v", "1"));
    EXPECT_TRUE(reg.CreateKey(CU, K(r + "\\Empty")));
    // Deleting Gone removes Deep and its List; recreating it as "GONE" within the same group must
    // leave only "again".
    EXPECT_TRUE(reg.DeleteKey(CU, K(r + "\\Gone")));
    EXPECT_TRUE(reg.WriteString(CU, K(r + "\\GONE"), "again", "x"));
    EXPECT_TRUE(reg.WriteString(CR, C(r), "", "other"));
    EXPECT_TRUE(reg.WriteString(CR, C(r + "\\shell"), "", "cmd"));
    EXPECT_EQ(reg.ReadString(CU, K(r + "\\App"), "Color"), "blue");  // seen inside the group
    const auto during = Dump(reg, CU, K(r));
    const auto classesDuring = Dump(reg, CR, C(r));
    // Guards the check below: if the group changed nothing, keep and drop could not be told apart.
    ASSERT_NE(during, before);
    ASSERT_TRUE(reg.EndChanges(CU, keep)) << reg.ErrorText();

    // A fresh connection must see the same outcome as the one that ran the group, so the result is
    // in the store, not cached.
    auto other = store_->Open();
    for (Registry* seen : {&reg, other.get()}) {
      EXPECT_EQ(Dump(*seen, CU, K(r)), keep ? during : before);
      EXPECT_EQ(Dump(*seen, CR, C(r)), keep ? classesDuring : classesBefore);
    }
    // The group is over: the next change stays whatever comes.
    EXPECT_TRUE(reg.WriteString(CU, K(r + "\\App"), "After", "1"));
    // No group is open now, so this returns true and undoes nothing. The "After" value stays.
    EXPECT_TRUE(reg.EndChanges(CU, false));
    EXPECT_EQ(reg.ReadString(CU, K(r + "\\App"), "After"), "1");
  }
}

}  // namespace zov::test
