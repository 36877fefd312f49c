/*
 * Tests for the SQLite-backed container table and the QNLZStore reader that walks it. Containers
 * are made by test helpers, by SqliteContainerBuilder or by ZStoreWriter, and some are then
 * altered with raw SQL or raw bytes. Each is opened in a fixed order: SetName, then Open on the
 * table, then Init on the reader with the table, the record size and a ZStoreRecord. After that,
 * First, Next and FetchById fill that one shared record, and RecordCount reports totals. The
 * checks cover field round trips, key orders, id assignment, length and uniqueness limits, the
 * encryption trailer, refusal of foreign, cut or altered files, damaged records, the
 * ValidateRecord filter, Init argument checks and field lookup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "container_fixture.h"
#include "containers/qnl_zstore.h"
#include "containers/zstore_writer.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "support/temp_env.h"
#include "support/test_crypto.h"
#include "support/test_platform.h"

namespace zov {
namespace {

using test::BuildContainer;
using test::FileItem;
using test::TempDir;

// Opens a container file and binds a reader to it, so each test only checks the two flags. Members
// are destroyed in reverse order, so the reader goes before the record and table it points to.
struct OpenReader {
  SqliteContainerTable table;
  ZStoreRecord record{};
  QNLZStore reader;
  explicit OpenReader(const std::string& file) {
    table.SetName(file);
    opened = table.Open();
    // The reader is bound only to an opened table; on failure initialised stays false and the
    // reader is left unbound. Every later fetch writes into record, which is why tests read fields
    // from r.record.
    if (opened) initialised = reader.Init(&table, sizeof record, &record);
  }
  // Collects path plus name in key order; the cursor ends past the last record, so a further Next
  // fails.
  std::vector<std::string> Walk(ContainerKey key) {
    std::vector<std::string> seen;
    for (bool ok = reader.First(key, false); ok; ok = reader.Next())
      seen.push_back(FieldText(record.filePath) + FieldText(record.fileName));
    return seen;
  }
  bool opened = false;
  bool initialised = false;
};

TEST(ContainerTable, WithoutANameTheDefaultFileIsOpened) {
  test::TestPlatform tp;  // the current directory is c:\\ .
  BuildContainer(tp.Root() + "/c/qnlzstore.qzo", {{"\\", "a.txt", "a", false}});
  SqliteContainerTable table(&tp.GetFiles());
  EXPECT_EQ(table.Name(), "qnlzstore.qzo");
  EXPECT_TRUE(table.Open()) << table.ErrorText();
  EXPECT_EQ(table.Records(), 1);
  // After both renaming calls on this open table, Name() still reports the default.
  table.SetName("d:\\other.qzo");
  table.SetName("   ");
  EXPECT_EQ(table.Name(), "qnlzstore.qzo");
}

TEST(ContainerTable, WriterAndReaderAgreeOnEveryField) {
  TempDir dir;
  test::BuildContainer(dir / "a.qzo", {{"\\accessory\\bin\\", "Tool.exe", "binary\x01\x02"},
                                       {"\\", "readme.txt", "hello"},
                                       {"\\accessory\\images\\", "tool.EXE", "x"}});
  OpenReader r(dir / "a.qzo");
  ASSERT_TRUE(r.opened) << r.table.ErrorText();
  ASSERT_TRUE(r.initialised);
  EXPECT_EQ(r.reader.RecordCount(false), 3);
  EXPECT_EQ(r.reader.RecordCount(true), 3);
  // Ids start at 1 and follow insertion, so id 1 is the Tool.exe item.
  ASSERT_TRUE(r.reader.FetchById(1, false));
  EXPECT_EQ(+r.record.id, 1);
  EXPECT_EQ(FieldText(r.record.fileName), "Tool.exe");
  EXPECT_EQ(FieldText(r.record.filePath), "\\accessory\\bin\\");
  // The size is that of the original bytes: six letters plus two control bytes give 8.
  EXPECT_EQ(+r.record.fileSize, 8);
  EXPECT_EQ(+r.record.compressed, 1);
  EXPECT_EQ(+r.record.encrypted, 0);
  EXPECT_EQ(+r.record.origDate, 82000);
  EXPECT_EQ(+r.record.origTime, 360001);
  EXPECT_EQ(+r.record.origHash, test::Checksum("binary\x01\x02"));
  // The stored blob is dataSize bytes long and holds the deflated input, not the original 8 bytes.
  std::string blob(static_cast<size_t>(r.record.dataSize), '\0');
  ASSERT_EQ(r.reader.ReadData(blob.data(), r.record.dataSize), +r.record.dataSize);
  EXPECT_EQ(blob, test::Deflate("binary\x01\x02"));
  // The ids follow insertion: 1, 2, 3.
  ASSERT_TRUE(r.reader.FetchById(3, false));
  EXPECT_EQ(FieldText(r.record.fileName), "tool.EXE");
  // Key orders: path then name, and name alone (letter case ignored, ties by id).
  EXPECT_EQ(r.Walk(ContainerKey::PathAndName),
            (std::vector<std::string>{"\\readme.txt", "\\accessory\\bin\\Tool.exe",
                                      "\\accessory\\images\\tool.EXE"}));
  // Ignoring case, "readme.txt" sorts before "tool.exe", and "Tool.exe" and "tool.EXE" compare
  // equal, so id 1 precedes id 3.
  EXPECT_EQ(r.Walk(ContainerKey::FileName),
            (std::vector<std::string>{"\\readme.txt", "\\accessory\\bin\\Tool.exe",
                                      "\\accessory\\images\\tool.EXE"}));
  // After a finished walk, another Next reports the same fetch error code that a missing id gives.
  EXPECT_FALSE(r.reader.Next());
  EXPECT_EQ(r.reader.ErrorCode(), 5930);
  EXPECT_EQ(r.reader.ErrorText(), "ZStore File Fetch Error.");
}

TEST(ContainerTable, ZeroRecordsAndGaps) {
  TempDir dir;
  test::BuildContainer(dir / "empty.qzo", {});
  OpenReader empty(dir / "empty.qzo");
  ASSERT_TRUE(empty.initialised);
  EXPECT_EQ(empty.reader.RecordCount(false), 0);
  EXPECT_EQ(empty.reader.RecordCount(true), 0);
  // The first fetch of an empty container fails even with the query flag set.
  EXPECT_FALSE(empty.reader.First(ContainerKey::PathAndName, true));

  test::BuildContainer(dir / "gap.qzo", {{"\\", "a", "1"}, {"\\", "b", "2"}, {"\\", "c", "3"}});
  // Raw SQL deletes the middle row, leaving ids 1 and 3.
  test::ExecSql(dir / "gap.qzo", "DELETE FROM ZStore WHERE \"ZST:ID\" = 2");
  OpenReader gap(dir / "gap.qzo");
  ASSERT_TRUE(gap.initialised);
  EXPECT_EQ(gap.reader.RecordCount(false), 2);
  // A gap in the numbers hides no record: both are counted.
  EXPECT_EQ(gap.reader.RecordCount(true), 2);
  // Fetching the removed id fails with the fetch error rather than returning a neighbour.
  EXPECT_FALSE(gap.reader.FetchById(2, false));
  EXPECT_EQ(gap.reader.ErrorCode(), 5930);
}

TEST(ContainerTable, NewIdIsHighestPlusOne) {
  TempDir dir;
  SqliteContainerBuilder builder;
  ASSERT_TRUE(builder.Create(dir / "ids.qzo"));
  for (int i = 0; i < 3; ++i) {
    ContainerRecord r;
    r.fileName = "f" + std::to_string(i);
    r.filePath = "\\";
    ASSERT_TRUE(builder.Insert(r, "x"));
    // Insert writes the assigned id back into the passed record: 1, 2, 3 for the three loop
    // passes.
    EXPECT_EQ(r.id, i + 1);
  }
  ASSERT_TRUE(builder.Commit());
  // Removes id 2 and inserts a row with a NULL id. SQLite then gives it one more than the highest
  // id present, 3 + 1 = 4, and does not reuse 2.
  test::ExecSql(dir / "ids.qzo",
                "DELETE FROM ZStore WHERE \"ZST:ID\" = 2; INSERT INTO ZStore VALUES(NULL, 'g', "
                "'\\', 0, 1, 0, 0, 1, 0, 0, 0, 0, x'00')");
  OpenReader r(dir / "ids.qzo");
  ASSERT_TRUE(r.initialised);
  EXPECT_EQ(r.Walk(ContainerKey::Id), (std::vector<std::string>{"\\f0", "\\f2", "\\g"}));
  ASSERT_TRUE(r.reader.FetchById(4, false));
  EXPECT_EQ(FieldText(r.record.fileName), "g");
}

TEST(ContainerTable, NamesOfTwoHundredFiftyFourCharactersFitAndLongerOnesDoNot) {
  TempDir dir;
  std::string name(254, 'n');
  // A backslash, 252 letters and a backslash make 254 characters, the same length as the name.
  std::string path = "\\" + std::string(252, 'p') + "\\";
  test::BuildContainer(dir / "long.qzo", {{path, name, "data"}});
  OpenReader r(dir / "long.qzo");
  ASSERT_TRUE(r.initialised);
  ASSERT_TRUE(r.reader.FetchById(1, false));
  EXPECT_EQ(FieldText(r.record.fileName), name);
  EXPECT_EQ(FieldText(r.record.filePath), path);

  SqliteContainerBuilder builder;
  ZStoreWriter writer(builder);
  ASSERT_TRUE(writer.Create(dir / "longer.qzo"));
  // Each item is one character past a limit: a 255-character name, or a 255-character path.
  for (auto item : {PackItem{"\\", name + "x"}, PackItem{path + "x", "a"}}) {
    EXPECT_FALSE(writer.Add(item, "data", false));
    EXPECT_EQ(writer.ErrorCode(), 5926);
    EXPECT_EQ(writer.ErrorText(), "ZStore File Insert Error.");
    EXPECT_NE(writer.Detail().find("longer than 254 characters"), std::string::npos);
  }
  // An empty name is refused with a different code than an overlong one.
  EXPECT_FALSE(writer.Add(PackItem{"\\", ""}, "data", false));
  EXPECT_EQ(writer.ErrorCode(), 5927);
  // The table itself refuses what the writer would refuse.
  ContainerRecord raw;
  raw.fileName = name + "x";
  // The builder refuses the 255-character name on its own, without the writer's checks.
  EXPECT_FALSE(builder.Insert(raw, "x"));
  // After failed adds, Abandon leaves no file behind.
  writer.Abandon();
  EXPECT_FALSE(std::filesystem::exists(dir / "longer.qzo"));
}

TEST(ContainerTable, PathAndNameAreUniqueIgnoringCase) {
  TempDir dir;
  SqliteContainerBuilder builder;
  ZStoreWriter writer(builder);
  ASSERT_TRUE(writer.Create(dir / "dup.qzo"));
  ASSERT_TRUE(writer.Add(PackItem{"\\a\\", "same.txt"}, "1", false));
  ASSERT_TRUE(writer.Add(PackItem{"\\b\\", "same.txt"}, "2", false));
  // Differs from the first item only in letter case, so it collides with it, while the same name
  // under another path was accepted.
  EXPECT_FALSE(writer.Add(PackItem{"\\A\\", "SAME.txt"}, "3", false));
  EXPECT_EQ(writer.ErrorCode(), 5926);
  EXPECT_NE(writer.Detail().find("same path and name"), std::string::npos);
  // A refused Add does not spoil the container; Finish still succeeds with the two accepted items.
  ASSERT_TRUE(writer.Finish());
  OpenReader r(dir / "dup.qzo");
  ASSERT_TRUE(r.initialised);
  EXPECT_EQ(r.reader.RecordCount(false), 2);
}

TEST(ContainerTable, EncryptedRecordEndsWithTrailer) {
  TempDir dir;
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, test::kPasskey));
  std::string data = test::SampleData(5000, 3, true);
  test::BuildContainer(dir / "enc.qzo", {{"\\", "secret.txt", data, true}}, &enc);
  OpenReader r(dir / "enc.qzo");
  ASSERT_TRUE(r.initialised);
  ASSERT_TRUE(r.reader.FetchById(1, false));
  EXPECT_EQ(+r.record.encrypted, 1);
  std::string blob(static_cast<size_t>(r.record.dataSize), '\0');
  ASSERT_EQ(r.reader.ReadData(blob.data(), r.record.dataSize), +r.record.dataSize);
  ASSERT_GE(blob.size(), 8u);
  // The last 8 bytes are the trailer: a zero byte, '(', a 4-byte length, then ")|".
  std::string trailer = blob.substr(blob.size() - 8);
  EXPECT_EQ(trailer[0], '\0');
  EXPECT_EQ(trailer[1], '(');
  EXPECT_EQ(trailer.substr(6), ")|");
  // The length bytes are little-endian: byte 2 is the lowest, so bytes 10 00 00 00 give 16.
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length |= static_cast<uint32_t>(static_cast<unsigned char>(trailer[2 + i])) << (8 * i);
  // The length counts everything before the trailer, and it is a multiple of 8.
  EXPECT_EQ(length, static_cast<uint32_t>(r.record.dataSize - 8));
  EXPECT_EQ(length % 8, 0u);
}

TEST(ContainerTable, ForeignAndDamagedFilesAreRefused) {
  TempDir dir;
  test::WriteHostFile(dir / "text.qzo", "This is not a container at all, just some text.\n");
  test::WriteHostFile(dir / "empty.qzo", "");
  test::ExecSql(dir / "other.db", "CREATE TABLE t(x)");
  // Carries the application id but no user_version, unlike the marks used further down, so the id
  // alone does not make a container.
  test::ExecSql(dir / "noversion.qzo", "PRAGMA application_id = 1515148881");  // 0x5A4F5651
  // A folder with the container extension is also refused as invalid data.
  std::filesystem::create_directory(dir / "folder.qzo");
  for (std::string name : {"text.qzo", "empty.qzo", "other.db", "noversion.qzo", "folder.qzo"}) {
    SqliteContainerTable table;
    table.SetName(dir / name);
    EXPECT_FALSE(table.Open()) << name;
    EXPECT_EQ(table.ErrorCode(), win32::kInvalidData) << name;
    EXPECT_FALSE(table.ErrorText().empty());
  }
  SqliteContainerTable missing;
  missing.SetName(dir / "missing.qzo");
  EXPECT_FALSE(missing.Open());
  // A file that does not exist gives not-found, not invalid data.
  EXPECT_EQ(missing.ErrorCode(), win32::kFileNotFound);
}

std::string FortyRecordContainer(const TempDir& dir) {
  std::vector<test::FileItem> items;
  for (int i = 0; i < 40; ++i)
    items.push_back({"\\d\\", "f" + std::to_string(i), test::SampleData(20000, i, false)});
  test::BuildContainer(dir / "whole.qzo", items);
  // Returns the whole file as raw bytes, so each cut can be rewritten from it.
  return test::ReadHostFile(dir / "whole.qzo");
}

// A container cut short is damaged wherever the cut falls: it is refused when opened, with the
// damaged-file error, so no record of it is ever read.
void ExpectRefusedWhenCut(const TempDir& dir, const std::string& bytes, size_t kept) {
  // Labels any failure with the cut size, since several cuts run in one test.
  SCOPED_TRACE("kept " + std::to_string(kept) + " of " + std::to_string(bytes.size()));
  test::WriteHostFile(dir / "cut.qzo", bytes.substr(0, kept));
  OpenReader r(dir / "cut.qzo");
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.table.ErrorCode(), win32::kInvalidData);
  // Runs only if a cut file was opened anyway; then reading even one record fails the test.
  if (r.opened && r.initialised) {
    int read = 0;
    for (bool ok = r.reader.First(ContainerKey::PathAndName, false); ok; ok = r.reader.Next())
      ++read;
    EXPECT_EQ(read, 0);
  }
}

TEST(ContainerTable, ContainerCutInItsBodyIsRefused) {
  TempDir dir;
  const std::string bytes = FortyRecordContainer(dir);
  // The cuts fall early, one byte past 4096, at a third, at a half, and 70000 bytes before the
  // end.
  for (size_t kept :
       {size_t{100}, size_t{4097}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 70000})
    ExpectRefusedWhenCut(dir, bytes, kept);
}

// A container that lacks only its last pages, or its last byte, is refused as well: SQLite alone
// would read every record it still finds.
TEST(ContainerTable, ContainerCutNearItsEndIsRefused) {
  TempDir dir;
  const std::string bytes = FortyRecordContainer(dir);
  // 40960 is ten times 4096; the last cut removes a single byte.
  for (size_t kept : {bytes.size() - 40960, bytes.size() - 4096, bytes.size() - 1})
    ExpectRefusedWhenCut(dir, bytes, kept);
}

TEST(ContainerTable, OnlyThePlainTableOfAContainerIsOpened) {
  // Files with the container's marks whose schema is not the container's: each is refused at
  // once, before any of it is run.
  const std::string marks = "PRAGMA application_id = 1515148881; PRAGMA user_version = 1; ";
  // A recursive query with no end condition, so reading this view would never finish.
  const std::string endless =
      "CREATE VIEW ZStore AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
      "SELECT x AS \"ZST:ID\", 'a' AS \"ZST:FILENAME\", '\\' AS \"ZST:FILEPATH\" FROM r";
  struct Case {
    const char* label;
    std::string sql;
  };
  const Case cases[] = {
      {"endless_view", marks + endless},
      {"trigger", "CREATE TRIGGER t AFTER INSERT ON ZStoreKeys BEGIN SELECT 1; END"},
      {"extra_table", "CREATE TABLE Other(x)"},
      {"view_beside", "CREATE VIEW V AS SELECT * FROM ZStore"},
      {"index_on_expression", "CREATE INDEX e ON ZStore(abs(\"ZST:ID\"))"},
      {"changed_table",
       "PRAGMA writable_schema = 1; UPDATE sqlite_schema SET sql = replace(sql, "
       "'\"ZST:ORIGHASH\" INTEGER NOT NULL', '\"ZST:ORIGHASH\" INTEGER NOT NULL DEFAULT "
       "(random())') WHERE name = 'ZStore'"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = dir / (std::string(c.label) + ".qzo");
    // The endless view file is made from the marks and the view alone, with no ZStore table. Every
    // other case starts from a good container and adds or changes one schema object.
    if (std::string(c.label) != "endless_view") BuildContainer(file, {{"\\", "a.txt", "a"}});
    // The changed_table case rewrites the stored CREATE statement through writable_schema: the
    // table keeps its name and columns but gains a default expression.
    test::ExecSql(file, c.sql);
    SqliteContainerTable table;
    table.SetName(file);
    EXPECT_FALSE(table.Open());
    EXPECT_EQ(table.ErrorCode(), win32::kInvalidData);
    EXPECT_NE(table.ErrorText().find("Not a ZOV container file"), std::string::npos)
        << table.ErrorText();
  }
  // The container as the builder makes it opens, and nothing beside it was created.
  BuildContainer(dir / "good.qzo", {{"\\", "a.txt", "a"}});
  OpenReader good(dir / "good.qzo");
  EXPECT_TRUE(good.opened);
  EXPECT_EQ(good.reader.RecordCount(true), 1);
  // Only .qzo files may be in the folder, so opening left no journal or other side file.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().extension(), ".qzo") << e.path();
}

TEST(QNLZStore, ADamagedRecordIsNamedAndTheWalkGoesOn) {
  TempDir dir;
  BuildContainer(dir / "d.qzo", {{"\\", "1", "1"}, {"\\", "2", "2"}, {"\\", "3", "3"}});
  // Values no field can hold: the walk names them by what can still be read.
  test::ExecSql(dir / "d.qzo",
                "UPDATE ZStore SET \"ZST:FILESIZE\" = 'many' WHERE \"ZST:ID\" = 2;"
                "UPDATE ZStore SET \"ZST:FILENAME\" = X'41' WHERE \"ZST:ID\" = 3");
  OpenReader r(dir / "d.qzo");
  ASSERT_TRUE(r.initialised);
  EXPECT_EQ(r.reader.RecordCount(true), 3);
  std::vector<std::string> seen;
  // A failed fetch that is not at the end marks a damaged record, so the loop goes on until AtEnd.
  for (bool ok = r.reader.First(ContainerKey::Id, false); ok || !r.reader.AtEnd();
       ok = r.reader.Next()) {
    seen.push_back(std::to_string(r.record.id) + (ok ? " ok " : " damaged ") +
                   FieldText(r.record.fileName));
    EXPECT_EQ(r.reader.Damaged(), !ok);
  }
  // Record 2 still shows its readable name. Record 3's name field itself cannot be read, so it
  // comes back empty.
  EXPECT_EQ(seen, (std::vector<std::string>{"1 ok 1", "2 damaged 2", "3 damaged "}));
}

// Accepts only records with even ids; the reader consults this only on passes with the query flag
// set.
class EvenIdsOnly : public QNLZStore {
 public:
  bool ValidateRecord() override { return Record().id % 2 == 0; }
};

TEST(QNLZStore, ValidateRecordDecidesWhatAPassWithTheQueryFlagSees) {
  TempDir dir;
  test::BuildContainer(dir / "q.qzo",
                       {{"\\", "a", "1"}, {"\\", "b", "2"}, {"\\", "c", "3"}, {"\\", "d", "4"}});
  SqliteContainerTable table;
  table.SetName(dir / "q.qzo");
  ASSERT_TRUE(table.Open());
  ZStoreRecord record{};
  EvenIdsOnly reader;
  // Passes the record size as the literal 544, which Init accepts; 543 is refused further down.
  ASSERT_TRUE(reader.Init(&table, 544, &record));
  EXPECT_EQ(reader.RecordCount(false), 4);
  // Only ids 2 and 4 pass the filter, while the unfiltered count stays 4.
  EXPECT_EQ(reader.RecordCount(true), 2);
  EXPECT_TRUE(reader.FetchById(1, false));
  // Id 1 exists, but with the query flag its rejection by ValidateRecord makes the fetch fail.
  EXPECT_FALSE(reader.FetchById(1, true));
  // A query pass skips the rejected records: "a" and "c" are passed over, leaving "b" then "d".
  ASSERT_TRUE(reader.First(ContainerKey::PathAndName, true));
  EXPECT_EQ(FieldText(record.fileName), "b");
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(FieldText(record.fileName), "d");
  EXPECT_FALSE(reader.Next());
}

TEST(QNLZStore, MissingReferencesGive5925) {
  SqliteContainerTable table;
  ZStoreRecord record{};
  QNLZStore reader;
  EXPECT_FALSE(reader.Init(nullptr, 544, &record));
  EXPECT_EQ(reader.ErrorCode(), 5925);
  EXPECT_EQ(reader.ErrorText(), "ZStore FileManager Reference is NULL");
  // A null record, a size one short and an extra argument of 2 are each refused with the same
  // code.
  EXPECT_FALSE(reader.Init(&table, 544, nullptr));
  EXPECT_FALSE(reader.Init(&table, 543, &record));
  EXPECT_FALSE(reader.Init(&table, 544, &record, 2));
  EXPECT_EQ(reader.ErrorCode(), 5925);
  // While Init has failed, counts are 0 and walks fail with the reference error, not the fetch
  // error.
  EXPECT_EQ(reader.RecordCount(false), 0);
  EXPECT_FALSE(reader.First(ContainerKey::Id, false));
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.ErrorCode(), 5925);
  // Bound to a table that is not open, operations fail with the fetch error.
  ASSERT_TRUE(reader.Init(&table, 544, &record));
  EXPECT_FALSE(reader.FetchById(1, false));
  EXPECT_EQ(reader.ErrorCode(), 5930);
}

TEST(QNLZStore, FieldsByOrdinalAndName) {
  ASSERT_NE(ZStoreFieldByOrdinal(12), nullptr);
  EXPECT_STREQ(ZStoreFieldByOrdinal(12)->name, "ZST:ORIGHASH");
  EXPECT_EQ(ZStoreFieldByOrdinal(3)->offset, 259u);
  // Lookup by name ignores letter case.
  EXPECT_EQ(ZStoreFieldByName("zst:datasize")->ordinal, 5);
  // Ordinals end at 12, and the data column has no field entry.
  EXPECT_EQ(ZStoreFieldByOrdinal(13), nullptr);
  EXPECT_EQ(ZStoreFieldByName("ZST:FILEDATA"), nullptr);
}

}  // namespace
}  // namespace zov
