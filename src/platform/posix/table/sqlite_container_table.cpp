#include "platform/posix/table/sqlite_container_table.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/posix/table/table_file.h"

namespace zov {

namespace {

constexpr const char* kColumns =
    "\"ZST:ID\", \"ZST:FILENAME\", \"ZST:FILEPATH\", \"ZST:FILESIZE\", \"ZST:DATASIZE\", "
    "\"ZST:DATEWRITTEN\", \"ZST:TIMEWRITTEN\", \"ZST:COMPRESSED\", \"ZST:ENCRYPTED\", "
    "\"ZST:ORIGDATE\", \"ZST:ORIGTIME\", \"ZST:ORIGHASH\"";

// The schema, entry by entry, as the builder creates it and as the reader insists on finding
// it: a container is opened only when its schema holds exactly these entries, word for word.
struct SchemaEntry {
  const char* type;
  const char* name;
  const char* sql;  // nullptr: an index SQLite makes by itself
};

constexpr SchemaEntry kSchemaEntries[] = {
    {"table", "ZStore", R"sql(CREATE TABLE ZStore(
  "ZST:ID" INTEGER PRIMARY KEY,
  "ZST:FILENAME" TEXT NOT NULL COLLATE NOCASE
      CHECK(length(CAST("ZST:FILENAME" AS BLOB)) BETWEEN 1 AND 254),
  "ZST:FILEPATH" TEXT NOT NULL COLLATE NOCASE
      CHECK(length(CAST("ZST:FILEPATH" AS BLOB)) <= 254),
  "ZST:FILESIZE" INTEGER NOT NULL,
  "ZST:DATASIZE" INTEGER NOT NULL,
  "ZST:DATEWRITTEN" INTEGER NOT NULL,
  "ZST:TIMEWRITTEN" INTEGER NOT NULL,
  "ZST:COMPRESSED" INTEGER NOT NULL,
  "ZST:ENCRYPTED" INTEGER NOT NULL,
  "ZST:ORIGDATE" INTEGER NOT NULL,
  "ZST:ORIGTIME" INTEGER NOT NULL,
  "ZST:ORIGHASH" INTEGER NOT NULL,
  "ZST:FILEDATA" BLOB NOT NULL))sql"},
    {"index", "ZST:KEYPATHANDNAME", R"sql(CREATE UNIQUE INDEX "ZST:KEYPATHANDNAME"
  ON ZStore("ZST:FILEPATH" COLLATE NOCASE, "ZST:FILENAME" COLLATE NOCASE))sql"},
    {"index", "ZST:KEYFILENAME",
     R"sql(CREATE INDEX "ZST:KEYFILENAME" ON ZStore("ZST:FILENAME" COLLATE NOCASE))sql"},
    {"table", "ZStoreKeys", R"sql(CREATE TABLE ZStoreKeys(
  name TEXT PRIMARY KEY, components TEXT NOT NULL, isUnique INTEGER NOT NULL,
  description TEXT NOT NULL))sql"},
    {"index", "sqlite_autoindex_ZStoreKeys_1", nullptr},
};

constexpr const char* kKeyRows = R"sql(
INSERT INTO ZStoreKeys VALUES
  ('ZST:KEYID', 'ZST:ID', 1, 'ZST:KeyID'),
  ('ZST:KEYFILENAME', 'ZST:FILENAME', 0, 'Same file names allowed.'),
  ('ZST:KEYPATHANDNAME', 'ZST:FILEPATH,ZST:FILENAME', 1, 'Same File + Path not allowed.');
)sql";

std::string SchemaScript() {
  std::string sql;
  for (const auto& e : kSchemaEntries)
    if (e.sql) sql += std::string(e.sql) + ";\n";
  return sql + kKeyRows;
}

// Work a single step of a statement may do on a container, in units of 1000 virtual-machine
// instructions. Reading one record takes a few dozen instructions; a file that makes a step
// run longer is not a container we made.
constexpr int kProgressPeriod = 1000;
constexpr int64_t kStepBudget = 20000;

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
  void Reset() {
    if (s) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

bool HostPath(Files* files, std::string_view name, std::string& host) {
  if (!files) {
    host.assign(name);
    return !host.empty();
  }
  return files->ToHost(name, host) && !host.empty();
}

// Reads the twelve fields of the row the statement stands on; false when a value is out of
// the range of its field (a damaged record). Whatever could be read is filled in, the ZST:ID
// (the row number) always, so that a damaged record can still be named.
bool ReadRow(sqlite3_stmt* s, ContainerRecord& r) {
  r = ContainerRecord{};
  auto i32 = [&](int col, int32_t& out) {
    if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return false;
    sqlite3_int64 v = sqlite3_column_int64(s, col);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      return false;
    out = static_cast<int32_t>(v);
    return true;
  };
  auto text = [&](int col, std::string& out) {
    if (sqlite3_column_type(s, col) != SQLITE_TEXT) return false;
    const unsigned char* t = sqlite3_column_text(s, col);
    int n = sqlite3_column_bytes(s, col);
    if (!t || n < 0 || static_cast<size_t>(n) > container::kMaxName) return false;
    std::string value(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
    if (value.find('\0') != std::string::npos) return false;
    out = std::move(value);
    return true;
  };
  auto u8 = [&](int col, uint8_t& out) {
    if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return false;
    sqlite3_int64 v = sqlite3_column_int64(s, col);
    if (v < 0 || v > 255) return false;
    out = static_cast<uint8_t>(v);
    return true;
  };
  bool ok = i32(0, r.id);
  ok = text(1, r.fileName) && ok;
  ok = text(2, r.filePath) && ok;
  ok = i32(3, r.fileSize) && ok;
  ok = i32(4, r.dataSize) && ok;
  ok = i32(5, r.dateWritten) && ok;
  ok = i32(6, r.timeWritten) && ok;
  ok = u8(7, r.compressed) && ok;
  ok = u8(8, r.encrypted) && ok;
  ok = i32(9, r.origDate) && ok;
  ok = i32(10, r.origTime) && ok;
  if (sqlite3_column_type(s, 11) != SQLITE_INTEGER) return false;
  sqlite3_int64 h = sqlite3_column_int64(s, 11);
  if (h < 0 || h > 0xFFFFFFFFLL) return false;
  r.origHash = static_cast<uint32_t>(h);
  return ok;
}

// True when the file starts like a database of the table driver (so a failure to read it means
// damage rather than a foreign file).
bool LooksLikeDatabase(const std::string& host) {
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  char head[16];
  return table_file::ReadHead(host, head, sizeof head) &&
         std::memcmp(head, kMagic, sizeof head) == 0;
}

// A database file states its own length in its header (page size times page count, valid when
// the change counter matches the "version valid for" number). SQLite reads the pages of a cut
// file until it meets a missing one, so a file shorter than it says is refused before any
// record is read.
bool ShorterThanItsHeaderSays(const std::string& host, int64_t size) {
  unsigned char head[100];
  if (!table_file::ReadHead(host, head, sizeof head)) return false;
  auto be32 = [&](int at) {
    return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) |
           (uint32_t{head[at + 2]} << 8) | uint32_t{head[at + 3]};
  };
  uint32_t pageSize = (uint32_t{head[16]} << 8) | head[17];
  if (pageSize == 1) pageSize = 65536;
  const uint32_t pages = be32(28);
  if (pages == 0 || be32(24) != be32(92)) return false;
  return size < static_cast<int64_t>(pageSize) * pages;
}

// A host path as an SQLite URI file name.
std::string FileUri(const std::string& host) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : table_file::UriPath(host)) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  // Read only, and taken as it is: no journal or WAL file beside it is read, written or
  // rolled back.
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

struct SqliteContainerTable::Impl {
  sqlite3* db = nullptr;
  Stmt count, byId, byPath, byName, byRowid;
  sqlite3_stmt* order = nullptr;  // one of byId, byPath, byName while walking
  sqlite3_blob* blob = nullptr;
  int64_t current = -1;  // row of the current record
  bool atEnd = false;    // the walk is over (a further step would restart it)
  int64_t blobRow = -1;
  int64_t work = 0;  // progress callbacks of the current step

  ~Impl() { Release(); }
  void Release() {
    if (blob) sqlite3_blob_close(blob);
    blob = nullptr;
    blobRow = -1;
    current = -1;
    order = nullptr;
    for (Stmt* s : {&count, &byId, &byPath, &byName, &byRowid}) {
      sqlite3_finalize(s->s);
      s->s = nullptr;
    }
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
  // One step of a statement, within the work budget.
  int Step(sqlite3_stmt* s) {
    work = 0;
    return sqlite3_step(s);
  }
  static int OnProgress(void* self) {
    auto* impl = static_cast<Impl*>(self);
    return ++impl->work > kStepBudget ? 1 : 0;
  }
};

SqliteContainerTable::SqliteContainerTable(Files* files)
    : files_(files), impl_(std::make_unique<Impl>()) {}
SqliteContainerTable::~SqliteContainerTable() = default;

void SqliteContainerTable::SetName(std::string_view path) {
  name_.assign(path);
  if (name_.find_first_not_of(' ') == std::string::npos) name_ = container::kDefaultFileName;
}

bool SqliteContainerTable::IsOpen() const {
  return impl_->db != nullptr;
}

void SqliteContainerTable::Close() {
  impl_->Release();
}

bool SqliteContainerTable::Open() {
  ClearError();
  Close();
  std::string host;
  if (!HostPath(files_, name_, host)) {
    SetError(win32::kBadPathName, "The container path cannot be used: " + name_);
    return false;
  }
  int64_t fileSize = 0;
  const table_file::Kind kind = table_file::Inspect(host, fileSize);
  if (kind == table_file::Kind::Missing || kind == table_file::Kind::Denied) {
    SetError(kind == table_file::Kind::Denied ? win32::kAccessDenied : win32::kFileNotFound,
             "The container file does not exist: " + name_);
    return false;
  }
  if (kind != table_file::Kind::Regular) {
    SetError(win32::kInvalidData, "Not a container file: " + name_);
    return false;
  }
  int rc = sqlite3_open_v2(FileUri(host).c_str(), &impl_->db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Close();
    SetError(rc == SQLITE_PERM ? win32::kAccessDenied : win32::kReadFault,
             "The container file cannot be opened: " + name_);
    return false;
  }
  sqlite3* db = impl_->db;
  sqlite3_extended_result_codes(db, 1);
  // A container comes from outside: its schema runs nothing (no triggers, no views, no
  // functions with side effects), it cannot be written by any means, and every step of a
  // statement has a bounded amount of work.
  int off = 0, on = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, on, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, off, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, off, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, off, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, off, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_progress_handler(db, kProgressPeriod, &Impl::OnProgress, impl_.get());
#if defined(_WIN32)
  // Windows refuses to cut short a file another program has mapped, so the pages can come from a
  // map of the container: a copy each instead of a system call each (under Wine a round trip to
  // its server too). Elsewhere a file cut short under a map would end the process; reads stay.
  sqlite3_exec(db, "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr);
#endif

  auto refuse = [&](const std::string& why) {
    Close();
    SetError(win32::kInvalidData, why + name_);
    return false;
  };
  // The format marks come first: a foreign file fails here, before any table is touched.
  auto pragma = [&](const char* sql, int64_t& value) {
    Stmt p;
    if (sqlite3_prepare_v2(db, sql, -1, &p.s, nullptr) != SQLITE_OK) return false;
    if (impl_->Step(p.s) != SQLITE_ROW) return false;
    value = sqlite3_column_int64(p.s, 0);
    return true;
  };
  int64_t appId = 0, version = 0;
  if (!pragma("PRAGMA application_id", appId))
    return refuse(LooksLikeDatabase(host) ? "The container file is damaged: "
                                          : "Not a ZOV container file: ");
  if (appId != sqlite_container::kApplicationId) return refuse("Not a ZOV container file: ");
  if (ShorterThanItsHeaderSays(host, fileSize)) return refuse("The container file is damaged: ");
  if (!pragma("PRAGMA user_version", version) || version != sqlite_container::kFormatVersion)
    return refuse("Unsupported container format version " + std::to_string(version) + ": ");

  // Exactly the schema the builder writes: anything else (a view, a trigger, another table, a
  // changed column) is not a container.
  {
    Stmt schema;
    if (sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_schema", -1, &schema.s,
                           nullptr) != SQLITE_OK)
      return refuse("The container is damaged (its schema cannot be read): ");
    size_t seen = 0, matched = 0;
    int step;
    while ((step = impl_->Step(schema.s)) == SQLITE_ROW) {
      if (++seen > std::size(kSchemaEntries)) break;
      auto column = [&](int i) {
        const unsigned char* t = sqlite3_column_text(schema.s, i);
        return t ? std::string_view(reinterpret_cast<const char*>(t),
                                    static_cast<size_t>(sqlite3_column_bytes(schema.s, i)))
                 : std::string_view();
      };
      bool noSql = sqlite3_column_type(schema.s, 2) == SQLITE_NULL;
      for (const auto& e : kSchemaEntries) {
        if (column(0) == e.type && column(1) == e.name &&
            (e.sql ? !noSql && column(2) == e.sql : noSql)) {
          ++matched;
          break;
        }
      }
    }
    if ((step != SQLITE_ROW && step != SQLITE_DONE) || seen != std::size(kSchemaEntries) ||
        matched != seen)
      return refuse("Not a ZOV container file (its table is not the container's table): ");
  }

  const std::string cols = kColumns;
  auto prep = [&](Stmt& st, const std::string& sql) {
    return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st.s, nullptr) ==
           SQLITE_OK;
  };
  if (!prep(impl_->count, "SELECT count(*) FROM ZStore") ||
      !prep(impl_->byRowid, "SELECT " + cols + " FROM ZStore WHERE \"ZST:ID\" = ?1") ||
      !prep(impl_->byId, "SELECT " + cols + " FROM ZStore ORDER BY \"ZST:ID\"") ||
      !prep(impl_->byPath, "SELECT " + cols +
                               " FROM ZStore ORDER BY \"ZST:FILEPATH\" COLLATE NOCASE, "
                               "\"ZST:FILENAME\" COLLATE NOCASE") ||
      !prep(impl_->byName, "SELECT " + cols +
                               " FROM ZStore ORDER BY \"ZST:FILENAME\" COLLATE NOCASE, "
                               "\"ZST:ID\""))
    return refuse("The container is damaged (its table cannot be read): ");
  return true;
}

int64_t SqliteContainerTable::Records() {
  ClearError();
  if (!impl_->db) {
    SetError(win32::kInvalidHandle, "The container is not open.");
    return -1;
  }
  impl_->count.Reset();
  int rc = impl_->Step(impl_->count.s);
  int64_t n = rc == SQLITE_ROW ? sqlite3_column_int64(impl_->count.s, 0) : -1;
  impl_->count.Reset();
  if (n < 0) SetError(win32::kInvalidData, "The container is damaged: " + name_);
  return n;
}

bool SqliteContainerTable::FetchById(int32_t id, ContainerRecord& record) {
  ClearError();
  if (!impl_->db) {
    SetError(win32::kInvalidHandle, "The container is not open.");
    return false;
  }
  Stmt& s = impl_->byRowid;
  s.Reset();
  sqlite3_bind_int64(s.s, 1, id);
  int rc = impl_->Step(s.s);
  bool ok = false;
  if (rc == SQLITE_ROW) {
    ok = ReadRow(s.s, record);
    if (ok)
      impl_->current = record.id;
    else
      SetError(win32::kInvalidData, "The container holds a damaged record: " + name_);
  } else if (rc == SQLITE_DONE) {
    SetError(win32::kFileNotFound, "No record with this number.");
  } else {
    SetError(win32::kInvalidData, "The container is damaged: " + name_);
  }
  s.Reset();
  return ok;
}

bool SqliteContainerTable::SetOrder(ContainerKey key) {
  ClearError();
  if (!impl_->db) {
    SetError(win32::kInvalidHandle, "The container is not open.");
    return false;
  }
  if (impl_->order) sqlite3_reset(impl_->order);
  switch (key) {
    case ContainerKey::Id:
      impl_->order = impl_->byId.s;
      break;
    case ContainerKey::FileName:
      impl_->order = impl_->byName.s;
      break;
    case ContainerKey::PathAndName:
      impl_->order = impl_->byPath.s;
      break;
  }
  sqlite3_reset(impl_->order);
  impl_->current = -1;
  impl_->atEnd = false;
  return true;
}

bool SqliteContainerTable::Next(ContainerRecord& record) {
  ClearError();
  if (!impl_->db || !impl_->order) {
    SetError(win32::kInvalidHandle, "The container is not open or has no order set.");
    return false;
  }
  impl_->current = -1;
  int rc = impl_->atEnd ? SQLITE_DONE : impl_->Step(impl_->order);
  if (rc == SQLITE_DONE) {
    impl_->atEnd = true;
    SetError(win32::kHandleEof, "No further record.");
    return false;
  }
  if (rc != SQLITE_ROW) {
    // A failed step would start the walk again from the top: it ends here.
    impl_->atEnd = true;
    sqlite3_reset(impl_->order);
    SetError(win32::kReadFault,
             (rc == SQLITE_INTERRUPT ? "The container cannot be read further (a step does too "
                                       "much work): "
                                     : "The container cannot be read further: ") +
                 name_);
    return false;
  }
  if (!ReadRow(impl_->order, record)) {
    SetError(win32::kInvalidData, "The container holds a damaged record: " + name_);
    return false;
  }
  impl_->current = record.id;
  return true;
}

int64_t SqliteContainerTable::BlobSize() {
  ClearError();
  if (!impl_->db || impl_->current < 0) {
    SetError(win32::kInvalidHandle, "No current record.");
    return -1;
  }
  if (impl_->blobRow != impl_->current) {
    int rc = impl_->blob ? sqlite3_blob_reopen(impl_->blob, impl_->current)
                         : sqlite3_blob_open(impl_->db, "main", "ZStore", "ZST:FILEDATA",
                                             impl_->current, 0, &impl_->blob);
    if (rc != SQLITE_OK) {
      // A failed reopen leaves the handle unusable.
      if (impl_->blob) sqlite3_blob_close(impl_->blob);
      impl_->blob = nullptr;
      impl_->blobRow = -1;
      SetError(win32::kInvalidData, "The record's data cannot be read: " + name_);
      return -1;
    }
    impl_->blobRow = impl_->current;
  }
  return sqlite3_blob_bytes(impl_->blob);
}

int64_t SqliteContainerTable::ReadBlobAt(int64_t offset, void* buffer, int64_t size) {
  int64_t total = BlobSize();
  if (total < 0) return -1;
  if (size < 0 || offset < 0) {
    SetError(win32::kInvalidParameter, "Negative size or offset.");
    return -1;
  }
  if (offset >= total) return 0;
  int64_t n = size < total - offset ? size : total - offset;
  if (n == 0) return 0;
  if (sqlite3_blob_read(impl_->blob, buffer, static_cast<int>(n), static_cast<int>(offset)) !=
      SQLITE_OK) {
    SetError(win32::kInvalidData, "The record's data cannot be read: " + name_);
    return -1;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Builder

struct SqliteContainerBuilder::Impl {
  sqlite3* db = nullptr;
  Stmt insert;
  std::string target, temp;

  ~Impl() { Drop(); }
  void CloseDb() {
    sqlite3_finalize(insert.s);
    insert.s = nullptr;
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
  void Drop() {
    CloseDb();
    if (!temp.empty()) table_file::Remove(temp);
    temp.clear();
  }
};

SqliteContainerBuilder::SqliteContainerBuilder(Files* files, bool replace)
    : files_(files), replace_(replace), impl_(std::make_unique<Impl>()) {}
SqliteContainerBuilder::~SqliteContainerBuilder() = default;

bool SqliteContainerBuilder::Create(std::string_view path) {
  ClearError();
  impl_->Drop();
  std::string host;
  if (!HostPath(files_, path, host)) {
    SetError(win32::kBadPathName, "The container path cannot be used: " + std::string(path));
    return false;
  }
  int64_t size = 0;
  const table_file::Kind kind = table_file::Inspect(host, size);
  if (kind != table_file::Kind::Missing && kind != table_file::Kind::Denied &&
      (!replace_ || kind != table_file::Kind::Regular)) {
    SetError(win32::kFileExists, "The container file exists already: " + std::string(path));
    return false;
  }
  // The container is built under a temporary name beside the target and renamed over it by
  // Commit, so a failed build never leaves half a container.
  std::string tmpl;
  if (int error = 0; !table_file::MakeTemporary(host, tmpl, error)) {
    SetError(error, "The container file cannot be created: " + std::string(path));
    return false;
  }
  impl_->temp = tmpl;
  impl_->target = host;
  if (sqlite3_open_v2(tmpl.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    impl_->Drop();
    SetError(win32::kWriteFault, "The container file cannot be created: " + std::string(path));
    return false;
  }
  sqlite3_extended_result_codes(impl_->db, 1);
  // Large pages keep the BLOBs in few, long runs; the temporary file needs no journal.
  std::string setup =
      "PRAGMA page_size = 65536; PRAGMA journal_mode = OFF; "
      "PRAGMA synchronous = OFF; PRAGMA application_id = " +
      std::to_string(sqlite_container::kApplicationId) +
      "; PRAGMA user_version = " + std::to_string(sqlite_container::kFormatVersion) + ";" +
      SchemaScript() + "BEGIN;";
  std::string sql = std::string("INSERT INTO ZStore(") + kColumns +
                    ", \"ZST:FILEDATA\") VALUES(NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                    "?12, ?13)";
  if (sqlite3_exec(impl_->db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(impl_->db, sql.c_str(), -1, &impl_->insert.s, nullptr) != SQLITE_OK) {
    impl_->Drop();
    SetError(win32::kWriteFault, "The container file cannot be set up: " + std::string(path));
    return false;
  }
  return true;
}

bool SqliteContainerBuilder::Insert(ContainerRecord& r, std::string_view blob) {
  ClearError();
  if (!impl_->db) {
    SetError(win32::kInvalidHandle, "No container is being built.");
    return false;
  }
  if (r.fileName.empty() || r.fileName.size() > container::kMaxName ||
      r.filePath.size() > container::kMaxName || r.fileName.find('\0') != std::string::npos ||
      r.filePath.find('\0') != std::string::npos) {
    SetError(win32::kInvalidParameter,
             "File name and path must be 1 to 254 and 0 to 254 characters long.");
    return false;
  }
  if (blob.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    SetError(win32::kInvalidParameter, "The record's data is too large.");
    return false;
  }
  sqlite3_stmt* s = impl_->insert.s;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 2, r.fileName.data(), static_cast<int>(r.fileName.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, r.filePath.data(), static_cast<int>(r.filePath.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 4, r.fileSize);
  sqlite3_bind_int64(s, 5, r.dataSize);
  sqlite3_bind_int64(s, 6, r.dateWritten);
  sqlite3_bind_int64(s, 7, r.timeWritten);
  sqlite3_bind_int64(s, 8, r.compressed);
  sqlite3_bind_int64(s, 9, r.encrypted);
  sqlite3_bind_int64(s, 10, r.origDate);
  sqlite3_bind_int64(s, 11, r.origTime);
  sqlite3_bind_int64(s, 12, static_cast<sqlite3_int64>(r.origHash));
  sqlite3_bind_blob(s, 13, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE) {
    if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
      SetError(win32::kFileExists,
               "A record with the same path and name exists: " + r.filePath + r.fileName);
    else if ((rc & 0xFF) == SQLITE_CONSTRAINT)
      SetError(win32::kInvalidParameter, "The record does not fit the container's fields.");
    else if ((rc & 0xFF) == SQLITE_FULL)
      SetError(win32::kDiskFull, "The disk is full.");
    else
      SetError(win32::kWriteFault,
               std::string("The record cannot be stored: ") + sqlite3_errmsg(impl_->db));
    return false;
  }
  sqlite3_int64 id = sqlite3_last_insert_rowid(impl_->db);
  if (id > std::numeric_limits<int32_t>::max()) {
    SetError(win32::kInvalidParameter, "The container holds too many records.");
    return false;
  }
  r.id = static_cast<int32_t>(id);
  return true;
}

bool SqliteContainerBuilder::Commit() {
  ClearError();
  if (!impl_->db) {
    SetError(win32::kInvalidHandle, "No container is being built.");
    return false;
  }
  if (sqlite3_exec(impl_->db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    SetError(win32::kWriteFault,
             std::string("The container cannot be written: ") + sqlite3_errmsg(impl_->db));
    impl_->Drop();
    return false;
  }
  impl_->CloseDb();
  if (!table_file::Publish(impl_->temp, impl_->target)) {
    SetError(win32::kWriteFault, "The container cannot be put in place: " + impl_->target);
    impl_->Drop();
    return false;
  }
  impl_->temp.clear();
  return true;
}

void SqliteContainerBuilder::Abandon() {
  impl_->Drop();
}

}  // namespace zov
