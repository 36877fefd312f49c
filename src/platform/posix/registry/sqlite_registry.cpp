/*
 * Keeps a Windows-style registry in SQLite database files: one for HKEY_CURRENT_USER and one for
 * HKEY_LOCAL_MACHINE. HKEY_CLASSES_ROOT is served as the Software\Classes subtree of the user
 * file, laid over the same subtree of the machine file. Each public SqliteRegistry method splits
 * the key path and picks a HiveFile through Impl. Impl's per-hive helpers then open a read
 * snapshot or a write transaction on that HiveFile, run the row operations from the anonymous
 * namespace on its connection, and end the transaction. HiveFile owns one lazily opened connection
 * per hive and tracks its mode, its damage check and its schema. BeginChanges/EndChanges hold one
 * transaction open across many writes, and every failure becomes a Status passed to SetError.
 */
#include "platform/posix/registry/sqlite_registry.h"

#include "platform/utf8.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zov {

namespace {

// Long enough for another process to finish a burst of writes; far shorter than a hang.
constexpr int kBusyTimeoutMs = 30000;
constexpr int kSchemaVersion = 1;

// ---------------------------------------------------------------------------------------------
// Names

std::string KeyText(std::string_view root, const std::vector<std::string>& parts) {
  // Joins the root and the parts with backslashes: root HKEY_CURRENT_USER with parts {Software, A}
  // gives HKEY_CURRENT_USER\Software\A, and no parts gives the root alone.
  std::string out(root);
  for (const auto& p : parts) out += "\\" + p;
  return out;
}

std::string ValueLabel(std::string_view name) {
  // An empty name is the key's default value and shows as (Default); any other name is quoted, so
  // Path becomes "Path".
  return name.empty() ? std::string("(Default)") : "\"" + std::string(name) + "\"";
}

// ---------------------------------------------------------------------------------------------
// Files

bool PathExists(const std::string& path) {
  struct stat st;
  // Any successful stat counts, for a folder as much as a file; a stat failure for any reason
  // reads as missing.
  return ::stat(path.c_str(), &st) == 0;
}

// See the header: no write bit at all counts as read-only even for root.
bool PathWritable(const std::string& path) {
  struct stat st;
  // A path that cannot be stat'ed, including a missing one, is never writable; callers ask
  // NearestExisting for paths not created yet.
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & 0222) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

std::string ParentDir(const std::string& path) {
  // Examples: "a/b" gives "a", "/a" gives "/", "a" gives ".", and "/" gives "/" itself, which is
  // how NearestExisting and MakeDirs detect the top.
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NearestExisting(std::string dir) {
  // Climbs until some ancestor exists, stopping when ParentDir returns its input ("/" or "."); for
  // /home/u/.config/x with only /home/u present the result is /home/u.
  while (!PathExists(dir)) {
    std::string parent = ParentDir(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return dir;
}

// Creates the missing folders of dir, each owner-only. Returns 0 or an errno.
int MakeDirs(const std::string& dir) {
  // Ancestors are created first by recursion; an empty path or one that already exists counts as
  // success.
  if (dir.empty() || PathExists(dir)) return 0;
  std::string parent = ParentDir(dir);
  if (parent != dir) {
    if (int err = MakeDirs(parent)) return err;
  }
  // EEXIST is accepted because the folder may appear between the existence check and mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Creates an empty owner-only file unless it exists. Returns 0 or an errno.
int CreateOwnerOnlyFile(const std::string& path) {
  // O_EXCL makes creation and the existence test one step; an existing file is success and keeps
  // whatever mode it already has.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : errno;
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;  // the umask must not widen or narrow it
  ::close(fd);
  return err;
}

// Converts an errno from folder or file creation: permission-like errors become access denied,
// missing path parts become path not found, and anything unlisted becomes a write fault.
int Win32FromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return win32::kAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return win32::kPathNotFound;
    case ENOSPC:
      return win32::kDiskFull;
    default:
      return win32::kWriteFault;
  }
}

int Win32FromSqlite(int rc, bool writing) {
  // Masking with 0xFF reduces an extended result code, enabled in Open, to its primary code, so
  // for instance every SQLITE_BUSY variant maps like SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return win32::kAccessDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return win32::kSharingViolation;
    case SQLITE_FULL:
      return win32::kDiskFull;
    case SQLITE_NOMEM:
      return win32::kNotEnoughMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return win32::kInvalidData;
    default:
      return writing ? win32::kWriteFault : win32::kReadFault;
  }
}

// Percent-encodes a path for an SQLite "file:" URI.
std::string UriPath(const std::string& path) {
  // Each byte outside letters, digits and / - _ . ~ becomes %XX in uppercase hex, e.g. "/tmp/a b"
  // gives "file:/tmp/a%20b", so a ? or # in the path cannot start the query that Open appends.
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// SQLite

class Statement {
 public:
  // The prepare result is kept, and Step returns it instead of stepping, so callers meet a failed
  // prepare through Step alone.
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int PrepareResult() const { return rc_; }
  void BindInt(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindText(int i, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after binding; the ""
    // substitute keeps an empty name from binding NULL into a NOT NULL column.
    sqlite3_bind_text(stmt_, i, s.data() ? s.data() : "", static_cast<int>(s.size()),
                      SQLITE_TRANSIENT);
  }
  void BindBlob(int i, std::string_view s) {
    // A null pointer would bind NULL; an empty value is an empty blob.
    sqlite3_bind_blob(stmt_, i, s.data() ? s.data() : "", static_cast<int>(s.size()),
                      SQLITE_TRANSIENT);
  }
  // Returns SQLITE_ROW, SQLITE_DONE or an error; a statement that failed to prepare reports its
  // prepare code on every call.
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
  void Reset() {
    // Reset and cleared bindings let one statement be reused per loop pass with fresh parameters.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    // The pointer is fetched before the byte count, and the count makes the copy exact; a NULL
    // column gives an empty string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::string Blob(int col) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Keys form a tree through parent, and UNIQUE(parent, fold) allows one child per folded name under
// a parent. Values are keyed by (key_id, fold). IF NOT EXISTS lets the script run again on a
// prepared file without effect.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NOT NULL,"  // 0 is the hive's root
    " name TEXT NOT NULL,"       // as first written
    " fold TEXT NOT NULL,"       // RegistryFoldName(name), for lookups and order
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key_id, fold)) WITHOUT ROWID;";

// code 0 is success; otherwise it holds a win32 error code and a message that callers pass to
// SetError.
struct Status {
  int code = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

// One hive: its file and, once used, one connection to it.
class HiveFile {
 public:
  // Nothing is opened here. One trailing slash is trimmed, except for "/" itself, and an empty dir
  // puts the file in ".": "/var/lib/r/" with machine.db gives /var/lib/r/machine.db.
  HiveFile(std::string dir, const char* fileName, const char* root)
      : dir_(std::move(dir)), root_(root) {
    if (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    path_ = (dir_.empty() ? std::string(".") : dir_) + "/" + fileName;
  }
  ~HiveFile() { Close(); }
  HiveFile(const HiveFile&) = delete;
  HiveFile& operator=(const HiveFile&) = delete;

  const std::string& Path() const { return path_; }
  const char* Root() const { return root_; }
  sqlite3* Db() const { return db_; }

  bool Writable() const {
    // An existing file needs write access on itself and on its folder, since SQLite keeps WAL side
    // files beside it. A missing file depends on the nearest existing ancestor, where MakeDirs
    // would begin.
    if (PathExists(path_)) return PathWritable(path_) && PathWritable(dir_.empty() ? "." : dir_);
    return PathWritable(NearestExisting(dir_.empty() ? "." : dir_));
  }
  bool FileExists() const { return PathExists(path_); }

  Status AccessDenied() const {
    return {win32::kAccessDenied, "Access is denied: the registry hive " + std::string(root_) +
                                      " (" + path_ + ") cannot be written."};
  }

  Status SqlFailure(int rc, bool writing) const {
    std::string what = writing ? "written" : "read";
    // The message is the connection's last error if there is a connection, else the text saved by
    // a failed Open, else SQLite's generic text for rc.
    return {Win32FromSqlite(rc, writing), "The registry hive " + std::string(root_) + " (" + path_ +
                                              ") could not be " + what + ": " +
                                              (db_                   ? sqlite3_errmsg(db_)
                                               : !openError_.empty() ? openError_.c_str()
                                                                     : sqlite3_errstr(rc)) +
                                              "."};
  }

  // Starts a read snapshot. empty is set when the hive has no file or no tables yet; then no
  // snapshot is open and EndRead must not be called.
  Status BeginRead(bool& empty) {
    empty = false;
    // During a batch the open write transaction serves the read, so this only confirms that it is
    // still alive.
    if (batch_) return InBatch();
    if (!db_) {
      // A missing file reads as an empty hive without opening a connection, so reading never
      // creates a file.
      if (!FileExists()) {
        empty = true;
        return {};
      }
      if (int rc = Open(false, false); rc != SQLITE_OK) return SqlFailure(rc, false);
    }
    // The loop runs twice at most: the second pass follows only a reopen as immutable.
    for (int attempt = 0;; ++attempt) {
      bool present = false;
      int rc = Exec("BEGIN");
      // The damage check runs once per connection, inside the new snapshot.
      if (rc == SQLITE_OK && !checked_) {
        if (Status s = CheckIntact(); !s.ok()) {
          Exec("ROLLBACK");
          return s;
        }
      }
      // The presence of the vals table decides whether the schema exists; a file created but never
      // given tables reads as empty.
      if (rc == SQLITE_OK) rc = SchemaPresent(present);
      if (rc == SQLITE_OK) {
        if (!present) {
          // The snapshot is ended here because callers skip EndRead when empty is set.
          Exec("ROLLBACK");
          empty = true;
        }
        return {};
      }
      // The failure text is taken before ROLLBACK, which would replace the connection's last error
      // message.
      Status failure = SqlFailure(rc, false);
      Exec("ROLLBACK");
      // A reader without write access cannot create the WAL index of a cleanly closed hive;
      // then it reads the file as it stands.
      int primary = rc & 0xFF;
      // Only a plain read-only connection on its first attempt falls back to immutable, so the
      // retry cannot repeat.
      if (attempt == 0 && !rw_ && !immutable_ &&
          (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY)) {
        if (int orc = Open(false, true); orc != SQLITE_OK) return SqlFailure(orc, false);
        continue;
      }
      return failure;
    }
  }
  void EndRead() {
    // Inside a batch the batch's transaction must stay open, so nothing is committed here.
    if (!batch_) Exec("COMMIT");
  }

  // Starts a write transaction, creating the folder, the file and the tables when missing.
  Status BeginWrite() {
    if (batch_) return InBatch();
    // Permissions are checked before the file is touched, so an unwritable hive gets the
    // access-denied text rather than an SQLite error.
    if (!Writable()) return AccessDenied();
    // A read-only or immutable connection (rw_ false) is replaced by a read-write one; an open
    // read-write connection is reused as is.
    if (!db_ || !rw_) {
      Close();
      // A damaged file is refused before SQLite could take it for an empty database.
      if (Status s = CheckHeader(); !s.ok()) return s;
      // Open passes no create flag, so the folders and the empty 0600 file must exist before
      // SQLite opens it.
      if (int err = MakeDirs(dir_)) {
        return {Win32FromErrno(err), "The registry folder " + dir_ +
                                         " could not be created: " + std::strerror(err) + "."};
      }
      if (int err = CreateOwnerOnlyFile(path_)) {
        return {Win32FromErrno(err), "The registry hive file " + path_ +
                                         " could not be created: " + std::strerror(err) + "."};
      }
      if (int rc = Open(true, false); rc != SQLITE_OK) return SqlFailure(rc, true);
    }
    // Checking and schema setup come before BEGIN IMMEDIATE because PrepareSchema runs and commits
    // its own transaction, and switching to WAL needs none open.
    if (!checked_) {
      if (Status s = CheckIntact(); !s.ok()) return s;
    }
    if (!schemaReady_) {
      if (Status s = PrepareSchema(); !s.ok()) return s;
    }
    // IMMEDIATE takes the write lock now, waiting up to the busy timeout, so later statements in
    // the transaction do not fail on a lock upgrade.
    if (int rc = Exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return SqlFailure(rc, true);
    return {};
  }
  Status Commit() {
    // During a batch, per-call commits are deferred to EndBatch.
    if (batch_) return {};
    int rc = Exec("COMMIT");
    if (rc == SQLITE_OK) return {};
    // The error text is captured first; the ROLLBACK then ends a transaction that a failed COMMIT
    // can leave open.
    Status s = SqlFailure(rc, true);
    Exec("ROLLBACK");
    return s;
  }
  // Inside a batch a failed change is dropped with the whole batch, when it ends.
  void Rollback() {
    if (!batch_) Exec("ROLLBACK");
  }

  // One transaction for every change until EndBatch.
  Status BeginBatch() {
    // One batch per hive at a time; a second BeginBatch is refused without touching the open one.
    if (batch_)
      return {win32::kInvalidParameter,
              "The registry hive " + std::string(root_) + " already has changes in progress."};
    if (Status s = BeginWrite(); !s.ok()) return s;
    // batch_ is set only after BeginWrite returns, so BeginWrite itself is not diverted to
    // InBatch.
    batch_ = true;
    return {};
  }
  Status EndBatch(bool keep) {
    if (!batch_) return {};
    // batch_ is cleared first so the Commit and Rollback below actually run.
    batch_ = false;
    // Autocommit mode means SQLite already ended the transaction: with keep the caller learns the
    // changes were lost, and without keep there is nothing left to undo.
    if (!db_ || sqlite3_get_autocommit(db_)) return keep ? Lost() : Status{};
    if (keep) return Commit();
    Rollback();
    return {};
  }

 private:
  // SQLite ends a transaction by itself after some failures; what follows must not be written
  // on its own.
  Status InBatch() const {
    if (!db_ || sqlite3_get_autocommit(db_)) return Lost();
    return {};
  }
  Status Lost() const {
    return {win32::kWriteFault, "The changes to the registry hive " + std::string(root_) + " (" +
                                    path_ + ") were lost; nothing of them was written."};
  }

  // The file is neither changed nor removed; the text tells the user what to do.
  Status Damaged(const std::string& why) const {
    return {win32::kInvalidData, "The registry hive " + std::string(root_) + " (" + path_ +
                                     ") is damaged (" + why +
                                     "); it was left as it is. Restore it from a backup or "
                                     "move it away to start an empty hive."};
  }

  // An empty file is an empty hive; anything else must start with the SQLite header.
  Status CheckHeader() const {
    // Reads up to the 100-byte SQLite header, retrying on EINTR and stopping at end of file or on
    // an error.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};  // missing: created by a write; unreadable: SQLite says why
    char header[100];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof header)) {
      ssize_t n = ::read(fd, header + got, sizeof header - static_cast<size_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    // A zero-length file is accepted, since SQLite treats it as an empty database.
    if (got == 0) return {};
    if (got < static_cast<ssize_t>(sizeof header))
      return Damaged("the file is shorter than a database header");
    // The 16 bytes compared include the literal's terminating NUL, which is part of the header
    // string.
    if (std::memcmp(header, "SQLite format 3", 16) != 0)
      return Damaged("the file is not an SQLite database");
    return {};
  }

  // A failure other than corruption, such as a busy lock, is reported as a read failure and leaves
  // checked_ false, so the next transaction checks again.
  Status CheckIntact() {
    if (Status s = CheckHeader(); !s.ok()) return s;
    // quick_check(1) returns at most one row, which reads "ok" when the database is clean.
    Statement st(db_, "PRAGMA quick_check(1)");
    int rc = st.Step();
    if (rc != SQLITE_ROW) {
      int primary = rc & 0xFF;
      if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return Damaged(sqlite3_errstr(rc));
      return SqlFailure(rc, false);
    }
    std::string result = st.Text(0);
    if (result != "ok") return Damaged("quick check: " + result);
    checked_ = true;
    return {};
  }

  // Runs SQL text without a callback and returns the result code, extended once Open has enabled
  // that.
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  int Open(bool readWrite, bool immutable) {
    // Closing first resets every connection flag, so a failed open leaves no handle and no stale
    // state behind.
    Close();
    int rc;
    if (immutable) {
      // immutable=1 tells SQLite the file cannot change, so it reads without locks or a WAL index;
      // Open uses this for the read-only fallback in BeginRead.
      rc = sqlite3_open_v2((UriPath(path_) + "?immutable=1").c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    } else {
      rc = sqlite3_open_v2(path_.c_str(), &db_,
                           readWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    }
    if (rc != SQLITE_OK) {
      // Keep the message for the caller's text, then let go of the handle.
      openError_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return rc;
    }
    openError_.clear();
    // Extended codes are switched on here, which is why other code masks with 0xFF before
    // comparing.
    sqlite3_extended_result_codes(db_, 1);
    // Lock conflicts are retried for up to kBusyTimeoutMs before SQLITE_BUSY is returned.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    rw_ = readWrite;
    immutable_ = immutable;
    return SQLITE_OK;
  }

  void Close() {
    // sqlite3_close_v2 lets the close finish once any remaining statements are finalized. All
    // per-connection flags are reset, so a new connection is checked and prepared again.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    rw_ = false;
    immutable_ = false;
    schemaReady_ = false;
    checked_ = false;
  }

  int SchemaPresent(bool& present) {
    // Only the vals table is counted, so a file with keys but no vals table reads as having no
    // schema.
    Statement st(db_, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='vals'");
    int rc = st.Step();
    if (rc != SQLITE_ROW) return rc;
    present = st.Int(0) > 0;
    return SQLITE_OK;
  }

  Status PrepareSchema() {
    // Changing to WAL needs no open transaction; it is a no-op once the file is in WAL mode.
    if (int rc = Exec("PRAGMA journal_mode=WAL"); rc != SQLITE_OK) return SqlFailure(rc, true);
    // The result is ignored; a failure leaves SQLite's default synchronous setting in place.
    Exec("PRAGMA synchronous=NORMAL");
    // Tables and version are created in one immediate transaction, so another writer never sees
    // half a schema.
    if (int rc = Exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return SqlFailure(rc, true);
    int rc = Exec(kSchema);
    if (rc == SQLITE_OK) {
      std::string version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
      rc = Exec(version.c_str());
    }
    if (rc != SQLITE_OK) {
      Status s = SqlFailure(rc, true);
      Exec("ROLLBACK");
      return s;
    }
    // Commit really commits here, because during BeginBatch batch_ is still false while BeginWrite
    // runs.
    if (Status s = Commit(); !s.ok()) return s;
    schemaReady_ = true;
    return {};
  }

  // Folder with one trailing slash removed; it may be empty, which stands for ".".
  std::string dir_;
  std::string path_;
  // Not owned: it points at the text given to the constructor, which Impl passes as string
  // literals.
  const char* root_;
  sqlite3* db_ = nullptr;
  // rw_ and immutable_ describe the current connection; both are false when there is none.
  bool rw_ = false;
  bool immutable_ = false;
  bool schemaReady_ = false;
  bool checked_ = false;  // header and quick check passed on this connection
  bool batch_ = false;    // a transaction of BeginBatch is open
  // Message from the last failed Open, used by SqlFailure when no connection exists.
  std::string openError_;
};

// ---------------------------------------------------------------------------------------------
// Operations inside an open transaction. Each returns an SQLite result code: SQLITE_OK, or
// SQLITE_NOTFOUND for a missing key or value, or the failure.

int FindKey(sqlite3* db, const std::vector<std::string>& parts, int64_t& id) {
  // Walks down from root id 0 with one lookup per part, reusing one statement, e.g. {Software, A}
  // finds the child of 0 folded from Software, then its child folded from A; no parts gives id 0.
  id = 0;
  if (parts.empty()) return SQLITE_OK;
  Statement st(db, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  for (const auto& part : parts) {
    st.Reset();
    st.BindInt(1, id);
    st.BindText(2, RegistryFoldName(part));
    int rc = st.Step();
    // The first missing level ends the walk with SQLITE_NOTFOUND, and id holds the last key found.
    if (rc == SQLITE_DONE) return SQLITE_NOTFOUND;
    if (rc != SQLITE_ROW) return rc;
    id = st.Int(0);
  }
  return SQLITE_OK;
}

int EnsureKey(sqlite3* db, const std::vector<std::string>& parts, int64_t& id) {
  // Each level is inserted if missing and then selected, so the id is found whether the row is new
  // or old; an existing row keeps its first spelling.
  id = 0;
  if (parts.empty()) return SQLITE_OK;
  // The unique index makes a key created by another writer a no-op here.
  Statement ins(db,
                "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3) "
                "ON CONFLICT(parent, fold) DO NOTHING");
  Statement sel(db, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  for (const auto& part : parts) {
    std::string fold = RegistryFoldName(part);
    ins.Reset();
    ins.BindInt(1, id);
    ins.BindText(2, part);
    ins.BindText(3, fold);
    int rc = ins.Step();
    if (rc != SQLITE_DONE) return rc;
    sel.Reset();
    sel.BindInt(1, id);
    sel.BindText(2, fold);
    rc = sel.Step();
    // A missing row right after the insert is not expected and is reported as SQLITE_INTERNAL.
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_INTERNAL : rc;
    id = sel.Int(0);
  }
  return SQLITE_OK;
}

int ReadValueRow(sqlite3* db, int64_t keyId, std::string_view name, RegNamedValue& out) {
  // Matches on the folded name, while out.name gets the stored spelling.
  Statement st(db, "SELECT name, type, data FROM vals WHERE key_id=?1 AND fold=?2");
  st.BindInt(1, keyId);
  st.BindText(2, RegistryFoldName(name));
  int rc = st.Step();
  if (rc == SQLITE_DONE) return SQLITE_NOTFOUND;
  if (rc != SQLITE_ROW) return rc;
  out.name = st.Text(0);
  // Types are stored as the uint32 value widened to int64 and are narrowed back the same way.
  out.value.type = static_cast<RegType>(static_cast<uint32_t>(st.Int(1)));
  out.value.data = st.Blob(2);
  return SQLITE_OK;
}

int StepDone(Statement& st) {
  // For statements that return no rows: SQLITE_DONE becomes SQLITE_OK, while a row or an error
  // passes through.
  int rc = st.Step();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

std::pair<std::string, std::string> RegistryDirsFromEnvironment() {
  // Returns (user folder, machine folder); a non-empty override variable puts both hives in one
  // folder, as user.db and machine.db.
  if (const char* dir = std::getenv("ZOV_REGISTRY_DIR"); dir && *dir) return {dir, dir};
  std::string config;
  // XDG_CONFIG_HOME counts only when it is an absolute path.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
      home = h;
    } else {
      struct passwd pw;
      struct passwd* found = nullptr;
      // With HOME unset the passwd entry is used; if that lookup fails or the buffer is too small,
      // home stays empty and the folder becomes /.config/...
      std::vector<char> buf(16384);
      if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
        home = found->pw_dir;
    }
    config = home + "/.config";
  }
  return {config + "/zovsetup/registry", "/var/lib/zovsetup/registry"};
}

// Each method below works on one hive and ends the read or write it began on every return path
// after a successful begin.
struct SqliteRegistry::Impl {
  Impl(std::string userDir, std::string machineDir)
      : user(std::move(userDir), "user.db", "HKEY_CURRENT_USER"),
        machine(std::move(machineDir), "machine.db", "HKEY_LOCAL_MACHINE") {}

  // Every hive other than LocalMachine maps to the user file; ClassesRoot callers handle their
  // redirection before this.
  HiveFile& File(Hive hive) { return hive == Hive::LocalMachine ? machine : user; }

  Status ReadIn(HiveFile& f, const std::vector<std::string>& parts, std::string_view name,
                RegNamedValue& out) {
    // An empty hive reports the key as missing; a missing key and a missing value both end as
    // kFileNotFound with the value's text.
    bool empty;
    if (Status s = f.BeginRead(empty); !s.ok()) return s;
    if (empty) return NotFoundKey(f.Root(), parts);
    int64_t id;
    int rc = FindKey(f.Db(), parts, id);
    if (rc == SQLITE_OK) rc = ReadValueRow(f.Db(), id, name, out);
    Status s;
    if (rc == SQLITE_NOTFOUND) {
      s = {win32::kFileNotFound, "The registry value " + ValueLabel(name) + " of " +
                                     KeyText(f.Root(), parts) + " does not exist."};
    } else if (rc != SQLITE_OK) {
      s = f.SqlFailure(rc, false);
    }
    f.EndRead();
    return s;
  }

  Status ExistsIn(HiveFile& f, const std::vector<std::string>& parts, bool& exists) {
    // A missing key is not an error; with no parts the root counts as present whenever the hive
    // has a schema.
    exists = false;
    bool empty;
    if (Status s = f.BeginRead(empty); !s.ok()) return s;
    if (empty) return {};
    int64_t id;
    int rc = FindKey(f.Db(), parts, id);
    Status s;
    if (rc == SQLITE_OK) exists = true;
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) s = f.SqlFailure(rc, false);
    f.EndRead();
    return s;
  }

  // Ends a read of a key's contents: a missing key, a failed statement or success.
  static Status EndKeyRead(HiveFile& f, int rc, const std::vector<std::string>& parts) {
    Status s;
    if (rc == SQLITE_NOTFOUND)
      s = NotFoundKey(f.Root(), parts);
    else if (rc != SQLITE_OK)
      s = f.SqlFailure(rc, false);
    f.EndRead();
    return s;
  }

  Status SubKeysIn(HiveFile& f, const std::vector<std::string>& parts,
                   std::vector<std::pair<std::string, std::string>>& out) {
    bool empty;
    if (Status s = f.BeginRead(empty); !s.ok()) return s;
    if (empty) return NotFoundKey(f.Root(), parts);
    int64_t id;
    int rc = FindKey(f.Db(), parts, id);
    if (rc == SQLITE_OK) {
      // The fold is returned beside the name so ClassesRoot listings can match keys across hives;
      // ordering by fold then name gives a stable order.
      Statement st(f.Db(), "SELECT name, fold FROM keys WHERE parent=?1 ORDER BY fold, name");
      st.BindInt(1, id);
      while ((rc = st.Step()) == SQLITE_ROW) out.emplace_back(st.Text(0), st.Text(1));
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    return EndKeyRead(f, rc, parts);
  }

  Status ValuesIn(HiveFile& f, const std::vector<std::string>& parts,
                  std::vector<std::pair<RegNamedValue, std::string>>& out) {
    bool empty;
    if (Status s = f.BeginRead(empty); !s.ok()) return s;
    if (empty) return NotFoundKey(f.Root(), parts);
    int64_t id;
    int rc = FindKey(f.Db(), parts, id);
    if (rc == SQLITE_OK) {
      Statement st(f.Db(),
                   "SELECT name, type, data, fold FROM vals WHERE key_id=?1 ORDER BY fold, name");
      st.BindInt(1, id);
      while ((rc = st.Step()) == SQLITE_ROW) {
        RegNamedValue v;
        v.name = st.Text(0);
        v.value.type = static_cast<RegType>(static_cast<uint32_t>(st.Int(1)));
        v.value.data = st.Blob(2);
        out.emplace_back(std::move(v), st.Text(3));
      }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    return EndKeyRead(f, rc, parts);
  }

  Status WriteIn(HiveFile& f, const std::vector<std::string>& parts, std::string_view name,
                 const RegValue* value) {
    // A null value only makes sure the key path exists, creating each missing level.
    if (Status s = f.BeginWrite(); !s.ok()) return s;
    int64_t id;
    int rc = EnsureKey(f.Db(), parts, id);
    if (rc == SQLITE_OK && value) {
      // The first-written spelling of the name stays.
      Statement st(f.Db(),
                   "INSERT INTO vals(key_id, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key_id, fold) DO UPDATE SET type=excluded.type, "
                   "data=excluded.data");
      st.BindInt(1, id);
      st.BindText(2, name);
      st.BindText(3, RegistryFoldName(name));
      st.BindInt(4, static_cast<int64_t>(static_cast<uint32_t>(value->type)));
      st.BindBlob(5, value->data);
      rc = StepDone(st);
    }
    // Inside a batch Rollback does nothing and the failed change is dropped when the batch ends.
    if (rc != SQLITE_OK) {
      Status s = f.SqlFailure(rc, true);
      f.Rollback();
      return s;
    }
    return f.Commit();
  }

  Status DeleteValueIn(HiveFile& f, const std::vector<std::string>& parts, std::string_view name) {
    // With no file, the permission answer comes first and no hive is created just to report a
    // miss.
    if (!f.FileExists()) {
      // Nothing to delete; do not create a hive to say so.
      if (!f.Writable()) return f.AccessDenied();
      return NotFoundKey(f.Root(), parts);
    }
    if (Status s = f.BeginWrite(); !s.ok()) return s;
    int64_t id;
    int rc = FindKey(f.Db(), parts, id);
    bool keyFound = rc == SQLITE_OK;
    if (rc == SQLITE_OK) {
      Statement st(f.Db(), "DELETE FROM vals WHERE key_id=?1 AND fold=?2");
      st.BindInt(1, id);
      st.BindText(2, RegistryFoldName(name));
      rc = StepDone(st);
      // Zero changed rows means no value has that folded name, which becomes SQLITE_NOTFOUND.
      if (rc == SQLITE_OK && sqlite3_changes(f.Db()) == 0) rc = SQLITE_NOTFOUND;
    }
    if (rc != SQLITE_OK) {
      Status s;
      // keyFound separates a missing key from a missing value in an existing key.
      if (rc == SQLITE_NOTFOUND && !keyFound) {
        s = NotFoundKey(f.Root(), parts);
      } else if (rc == SQLITE_NOTFOUND) {
        s = {win32::kFileNotFound, "The registry value " + ValueLabel(name) + " of " +
                                       KeyText(f.Root(), parts) + " does not exist."};
      } else {
        s = f.SqlFailure(rc, true);
      }
      f.Rollback();
      return s;
    }
    return f.Commit();
  }

  Status DeleteKeyIn(HiveFile& f, const std::vector<std::string>& parts) {
    if (parts.empty()) {
      return {win32::kAccessDenied,
              "The root of the registry hive " + std::string(f.Root()) + " cannot be deleted."};
    }
    if (!f.FileExists()) {
      if (!f.Writable()) return f.AccessDenied();
      return NotFoundKey(f.Root(), parts);
    }
    if (Status s = f.BeginWrite(); !s.ok()) return s;
    int64_t id;
    int rc = FindKey(f.Db(), parts, id);
    // The recursive query starts at the key's id and adds every descendant through parent, so
    // deleting A with child A\B removes the values of both, then both key rows, in one
    // transaction.
    const char* subtree =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) ";
    if (rc == SQLITE_OK) {
      Statement st(
          f.Db(),
          (std::string(subtree) + "DELETE FROM vals WHERE key_id IN (SELECT id FROM sub)").c_str());
      st.BindInt(1, id);
      rc = StepDone(st);
    }
    if (rc == SQLITE_OK) {
      Statement st(
          f.Db(),
          (std::string(subtree) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub)").c_str());
      st.BindInt(1, id);
      rc = StepDone(st);
    }
    if (rc != SQLITE_OK) {
      Status s = rc == SQLITE_NOTFOUND ? NotFoundKey(f.Root(), parts) : f.SqlFailure(rc, true);
      f.Rollback();
      return s;
    }
    return f.Commit();
  }

  static Status NotFoundKey(const char* root, const std::vector<std::string>& parts) {
    // Builds the key-not-found status; public methods also use its text with the requested hive's
    // name as root.
    return {win32::kFileNotFound, "The registry key " + KeyText(root, parts) + " does not exist."};
  }

  static std::vector<std::string> ClassesParts(const std::vector<std::string>& parts) {
    // Prefixes the path for ClassesRoot: {.txt} becomes {Software, Classes, .txt}.
    std::vector<std::string> out{"Software", "Classes"};
    out.insert(out.end(), parts.begin(), parts.end());
    return out;
  }

  HiveFile user;
  HiveFile machine;
};

SqliteRegistry::SqliteRegistry(std::string userDir, std::string machineDir)
    : impl_(std::make_unique<Impl>(std::move(userDir), std::move(machineDir))) {}

SqliteRegistry::~SqliteRegistry() = default;

const std::string& SqliteRegistry::UserHiveFile() const {
  return impl_->user.Path();
}
const std::string& SqliteRegistry::MachineHiveFile() const {
  return impl_->machine.Path();
}

bool SqliteRegistry::Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) {
  ClearError();
  auto parts = SplitKey(key);
  RegNamedValue found;
  Status s;
  // ClassesRoot reads the user hive first and falls back to the machine hive only on
  // kFileNotFound; any other user-hive error stops there.
  if (hive == Hive::ClassesRoot) {
    auto classes = Impl::ClassesParts(parts);
    s = impl_->ReadIn(impl_->user, classes, name, found);
    if (s.code == win32::kFileNotFound) s = impl_->ReadIn(impl_->machine, classes, name, found);
    if (s.code == win32::kFileNotFound) {
      // The message is rewritten with HiveName(hive) as root instead of the Software\Classes path
      // of a hive file.
      s.text = "The registry value " + ValueLabel(name) + " of " + KeyText(HiveName(hive), parts) +
               " does not exist.";
    }
  } else {
    s = impl_->ReadIn(impl_->File(hive), parts, name, found);
  }
  if (!s.ok()) {
    SetError(s.code, s.text);
    return false;
  }
  // out is assigned only on success.
  out = std::move(found.value);
  return true;
}

bool SqliteRegistry::Write(Hive hive, std::string_view key, std::string_view name,
                           const RegValue& value) {
  ClearError();
  auto parts = SplitKey(key);
  // ClassesRoot writes always go to the user hive, even when the value came from the machine hive.
  Status s = hive == Hive::ClassesRoot
                 ? impl_->WriteIn(impl_->user, Impl::ClassesParts(parts), name, &value)
                 : impl_->WriteIn(impl_->File(hive), parts, name, &value);
  if (!s.ok()) SetError(s.code, s.text);
  return s.ok();
}

bool SqliteRegistry::CreateKey(Hive hive, std::string_view key) {
  ClearError();
  auto parts = SplitKey(key);
  // Creating a key that already exists succeeds; even an empty key path creates the file and
  // schema.
  Status s = hive == Hive::ClassesRoot
                 ? impl_->WriteIn(impl_->user, Impl::ClassesParts(parts), {}, nullptr)
                 : impl_->WriteIn(impl_->File(hive), parts, {}, nullptr);
  if (!s.ok()) SetError(s.code, s.text);
  return s.ok();
}

bool SqliteRegistry::KeyExists(Hive hive, std::string_view key) {
  ClearError();
  auto parts = SplitKey(key);
  if (parts.empty()) return true;  // the roots always exist
  bool exists = false;
  Status s;
  if (hive == Hive::ClassesRoot) {
    auto classes = Impl::ClassesParts(parts);
    s = impl_->ExistsIn(impl_->user, classes, exists);
    if (s.ok() && !exists) s = impl_->ExistsIn(impl_->machine, classes, exists);
  } else {
    s = impl_->ExistsIn(impl_->File(hive), parts, exists);
  }
  if (!s.ok()) {
    SetError(s.code, s.text);
  } else if (!exists) {
    // A missing key returns false and also records kFileNotFound; a failure returns false with
    // that failure recorded.
    SetError(win32::kFileNotFound, Impl::NotFoundKey(HiveName(hive), parts).text);
  }
  return exists;
}

bool SqliteRegistry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  ClearError();
  auto parts = SplitKey(key);
  Status s;
  if (hive == Hive::ClassesRoot) {
    auto classes = Impl::ClassesParts(parts);
    RegNamedValue v;
    // The user's value shadows the machine's; remove the one that is visible.
    s = impl_->ReadIn(impl_->user, classes, name, v);
    if (s.ok()) {
      s = impl_->DeleteValueIn(impl_->user, classes, name);
    } else if (s.code == win32::kFileNotFound) {
      s = impl_->ReadIn(impl_->machine, classes, name, v);
      if (s.ok()) s = impl_->DeleteValueIn(impl_->machine, classes, name);
    }
    if (s.code == win32::kFileNotFound) {
      s.text = "The registry value " + ValueLabel(name) + " of " + KeyText(HiveName(hive), parts) +
               " does not exist.";
    }
  } else {
    s = impl_->DeleteValueIn(impl_->File(hive), parts, name);
  }
  if (!s.ok()) SetError(s.code, s.text);
  return s.ok();
}

bool SqliteRegistry::DeleteKey(Hive hive, std::string_view key) {
  ClearError();
  auto parts = SplitKey(key);
  Status s;
  if (hive == Hive::ClassesRoot) {
    if (parts.empty()) {
      s = {win32::kAccessDenied, "The root HKEY_CLASSES_ROOT cannot be deleted."};
    } else {
      auto classes = Impl::ClassesParts(parts);
      bool inUser = false, inMachine = false;
      s = impl_->ExistsIn(impl_->user, classes, inUser);
      // The key is removed from one hive only: the user hive if it has it there, else the machine
      // hive.
      if (s.ok() && !inUser) s = impl_->ExistsIn(impl_->machine, classes, inMachine);
      if (s.ok()) {
        if (inUser)
          s = impl_->DeleteKeyIn(impl_->user, classes);
        else if (inMachine)
          s = impl_->DeleteKeyIn(impl_->machine, classes);
        else
          s = Impl::NotFoundKey(HiveName(hive), parts);
      }
    }
  } else {
    s = impl_->DeleteKeyIn(impl_->File(hive), parts);
  }
  if (!s.ok()) SetError(s.code, s.text);
  return s.ok();
}

bool SqliteRegistry::BeginChanges(Hive hive) {
  ClearError();
  // ClassesRoot maps to the user hive file through File, matching where its writes go.
  Status s = impl_->File(hive).BeginBatch();
  if (!s.ok()) SetError(s.code, s.text);
  return s.ok();
}

bool SqliteRegistry::EndChanges(Hive hive, bool keep) {
  ClearError();
  // Ending without an open batch succeeds and changes nothing.
  Status s = impl_->File(hive).EndBatch(keep);
  if (!s.ok()) SetError(s.code, s.text);
  return s.ok();
}

std::vector<std::string> SqliteRegistry::SubKeys(Hive hive, std::string_view key) {
  ClearError();
  auto parts = SplitKey(key);
  std::vector<std::pair<std::string, std::string>> rows;
  Status s;
  if (hive == Hive::ClassesRoot) {
    auto classes = Impl::ClassesParts(parts);
    std::vector<std::pair<std::string, std::string>> machineRows;
    Status su = impl_->SubKeysIn(impl_->user, classes, rows);
    Status sm = impl_->SubKeysIn(impl_->machine, classes, machineRows);
    // Present in either hive is enough; a real failure in one is still reported.
    if (su.ok() || sm.ok()) {
      // std::map::emplace keeps the first entry per fold, so user rows win and the result is
      // ordered by fold.
      std::map<std::string, std::string> merged;  // fold -> name, the user's spelling first
      for (auto& [name, fold] : rows) merged.emplace(fold, name);
      for (auto& [name, fold] : machineRows) merged.emplace(fold, name);
      rows.clear();
      for (auto& [fold, name] : merged) rows.emplace_back(name, fold);
      // A user failure other than not found is reported; otherwise the machine status decides,
      // e.g. user found and machine failing reports the failure but still returns the user's
      // names.
      s = su.ok() || su.code == win32::kFileNotFound ? sm : su;
      if (s.code == win32::kFileNotFound) s = {};
    } else {
      s = su.code == win32::kFileNotFound ? sm : su;
      if (s.code == win32::kFileNotFound) s = Impl::NotFoundKey(HiveName(hive), parts);
    }
  } else {
    s = impl_->SubKeysIn(impl_->File(hive), parts, rows);
    // Listing the root of a hive with no file or schema gives no names and no error.
    if (s.code == win32::kFileNotFound && parts.empty()) s = {};  // an empty hive root
  }
  if (!s.ok()) SetError(s.code, s.text);
  std::vector<std::string> out;
  out.reserve(rows.size());
  // Only the names are returned; on failure the list may still hold rows gathered before the
  // error.
  for (auto& r : rows) out.push_back(std::move(r.first));
  return out;
}

std::vector<RegNamedValue> SqliteRegistry::Values(Hive hive, std::string_view key) {
  ClearError();
  auto parts = SplitKey(key);
  std::vector<std::pair<RegNamedValue, std::string>> rows;
  Status s;
  if (hive == Hive::ClassesRoot) {
    auto classes = Impl::ClassesParts(parts);
    std::vector<std::pair<RegNamedValue, std::string>> machineRows;
    Status su = impl_->ValuesIn(impl_->user, classes, rows);
    Status sm = impl_->ValuesIn(impl_->machine, classes, machineRows);
    // Merged like SubKeys: a user value shadows a machine value with the same fold, and the list
    // is ordered by fold.
    if (su.ok() || sm.ok()) {
      std::map<std::string, RegNamedValue> merged;
      for (auto& [v, fold] : rows) merged.emplace(fold, std::move(v));
      for (auto& [v, fold] : machineRows) merged.emplace(fold, std::move(v));
      rows.clear();
      for (auto& [fold, v] : merged) rows.emplace_back(std::move(v), fold);
      s = su.ok() || su.code == win32::kFileNotFound ? sm : su;
      if (s.code == win32::kFileNotFound) s = {};
    } else {
      s = su.code == win32::kFileNotFound ? sm : su;
      if (s.code == win32::kFileNotFound) s = Impl::NotFoundKey(HiveName(hive), parts);
    }
  } else {
    s = impl_->ValuesIn(impl_->File(hive), parts, rows);
    // The root of an empty hive has no values and reports no error.
    if (s.code == win32::kFileNotFound && parts.empty()) s = {};
  }
  if (!s.ok()) SetError(s.code, s.text);
  std::vector<RegNamedValue> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.first));
  return out;
}

}  // namespace zov
