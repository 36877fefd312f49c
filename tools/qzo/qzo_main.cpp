// qzo: the container tool. Packs a folder into a container, lists, extracts and verifies
// containers, and prints the toolkit's checksum of files.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "containers/install_transaction.h"
#include "containers/qnl_disk_ex.h"
#include "containers/qnl_encrypt.h"
#include "containers/qnl_zstore.h"
#include "containers/record_extractor.h"
#include "containers/record_pipeline.h"
#include "containers/zstore_writer.h"
#include "host/host_platform.h"
#include "platform/version.h"
#include "util/config.h"
#include "util/crc.h"
#include "util/settings_store.h"
#include "util/std_date.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// These values are the exit codes printed in kUsageText, so both must be changed together.
enum Exit {
  kOk = 0,
  kRecordsFailed = 1,
  kUsage = 2,
  kBadContainer = 3,
  kBadTarget = 4,
  kPackFailed = 5,
  kBadPrefix = 6,
};

constexpr const char* kUsageText = R"(usage:
  qzo pack CONTAINER SOURCEDIR [--encrypt] [--passkey-file F]
  qzo list CONTAINER
  qzo extract CONTAINER TARGETDIR [--passkey-file F] [--threads N]
  qzo verify CONTAINER [--passkey-file F] [--threads N]
  qzo crc FILE...
  qzo --help | --version

pack     stores every file below SOURCEDIR (level-9 zlib; RC2 with the container key when
         --encrypt is given) in a new CONTAINER; an existing CONTAINER is replaced only when
         the new one is complete.
list     prints each record: id, file size, stored size, E for encrypted, checksum, path.
         Control characters in names are shown as \\xNN.
extract  writes every record below TARGETDIR, skipping files that are already current.
         Records whose path would leave TARGETDIR are refused, one line each. Files are
         written on N threads (default: one per core); reports keep the records' order.
verify   decrypts and expands every record and compares size and checksum; writes nothing.
         Records are checked on N threads (default: one per core), reported in their order.
crc      prints the toolkit's checksum of each file (hex, then as a signed number).

The container key is the "ContainerPasskey" setting (section "Config"), or the first line
of the file given with --passkey-file.

exit codes:
  0  done, every record or file was fine
  1  some records were refused or failed (extract), did not verify (verify), are
     damaged (list), or some files could not be read (crc)
  2  wrong usage
  3  the container is missing, not a container, damaged, or has no records
  4  the target directory cannot be created or used
  5  the container could not be built (pack)
  6  the prefix (the drives and the registry, see below) cannot be used
)";

// The prefix's own drives and registry, or one clear error when it cannot be used.
bool PrefixUsable(const zov::HostPlatform& platform) {
  // An empty error text means the prefix can be used.
  if (platform.Prefix().error.empty()) return true;
  std::cerr << "qzo: " << platform.Prefix().error << "\n";
  return false;
}

int Usage(const char* message = nullptr) {
  if (message) std::cerr << "qzo: " << message << "\n";
  std::cerr << kUsageText;
  return kUsage;
}

// `bad` is set by an unknown `--` option, a missing option value or a thread count outside 1..64,
// and main then answers with the usage text.
struct Options {
  std::vector<std::string> args;
  bool encrypt = false;
  std::string passkeyFile;
  int threads = 0;  // 0: one per core
  bool bad = false;
};

// Options may appear anywhere among the arguments. A word that does not start with `--`, including
// a single-dash one, is taken as a positional argument.
Options Parse(int argc, char** argv, int from) {
  Options o;
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--encrypt") {
      o.encrypt = true;
    } else if (a == "--passkey-file") {
      if (i + 1 >= argc)
        o.bad = true;
      else
        o.passkeyFile = argv[++i];
    } else if (a == "--threads") {
      int n = 0;
      // A missing or non-numeric value leaves n at 0, which fails the range check below.
      if (i + 1 < argc) n = std::atoi(argv[++i]);
      if (n < 1 || n > 64)
        o.bad = true;
      else
        o.threads = n;
    } else if (a.rfind("--", 0) == 0) {
      o.bad = true;
    } else {
      o.args.push_back(a);
    }
  }
  return o;
}

// The container passkey: the first line of the passkey file, or the setting.
bool Passkey(zov::HostPlatform& platform, const Options& o, std::string& passkey) {
  if (o.passkeyFile.empty()) {
    // Without its registry the setting would silently read as the built-in key.
    if (std::string error; !platform.CheckPrefix(error)) {
      std::cerr << "qzo: " << error << "\n";
      return false;
    }
    zov::SettingsStore store(platform.GetRegistry());
    passkey = zov::Config(store).ContainerPasskey();
    return true;
  }
  std::ifstream in(o.passkeyFile, std::ios::binary);
  if (!in) {
    std::cerr << "qzo: cannot read the passkey file " << o.passkeyFile << "\n";
    return false;
  }
  // Only the first line is used. Trailing CR and spaces are trimmed so that a file with Windows
  // line endings works, while leading spaces stay part of the key.
  std::getline(in, passkey);
  while (!passkey.empty() && (passkey.back() == '\r' || passkey.back() == ' ')) passkey.pop_back();
  if (passkey.empty()) {
    std::cerr << "qzo: the passkey file " << o.passkeyFile << " is empty\n";
    return false;
  }
  return true;
}

// A progress bar on a terminal; nothing when standard error is not one.
class ProgressBar {
 public:
  // The bar is drawn only when standard error is a terminal, so redirected output never gets
  // carriage returns.
  explicit ProgressBar(int64_t total) : total_(total), tty_(isatty(STDERR_FILENO) == 1) {}
  void Update(int64_t done) {
    if (!tty_ || total_ <= 0) return;
    // For example, with total 200 and done 37 the bar shows 18% with 18*40/100 = 7 filled cells.
    int pct = static_cast<int>(done * 100 / total_);
    // The bar is redrawn only when the percentage changes, except that the final count is always
    // drawn.
    if (pct == last_ && done != total_) return;
    last_ = pct;
    int filled = pct * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% %lld/%lld", std::string(filled, '#').c_str(),
                 std::string(40 - filled, '.').c_str(), pct, static_cast<long long>(done),
                 static_cast<long long>(total_));
    std::fflush(stderr);
  }
  // Clears the bar so that a message line can be printed.
  void Clear() {
    // last_ < 0 means no bar was ever drawn, so there is nothing to clear.
    if (tty_ && last_ >= 0) std::fprintf(stderr, "\r%60s\r", "");
  }
  void Done() {
    if (tty_ && last_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  int64_t total_;
  bool tty_;
  int last_ = -1;
};

// `reader` is given the addresses of `table` and `record`, and each First or Next fills `record`.
// An OpenContainer is therefore used where it was made and is not copied.
struct OpenContainer {
  zov::SqliteContainerTable table;
  zov::ZStoreRecord record{};
  zov::QNLZStore reader;
  bool Open(const std::string& path) {
    table.SetName(path);
    if (!table.Open()) {
      std::cerr << "qzo: " << table.ErrorText() << "\n";
      return false;
    }
    reader.Init(&table, sizeof record, &record);
    return true;
  }
};

// Names and reasons from a container, as the terminal may see them.
std::string Shown(std::string_view text) {
  return zov::EscapeControls(text);
}

// Eight upper-case hex digits, the form used for checksums in list, verify and crc.
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// ---- pack -----------------------------------------------------------------------------------

int64_t UnixSeconds(fs::file_time_type t) {
  // file_clock and the system clock have different epochs, so the time is converted before seconds
  // are taken.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Checks the arguments and the prefix, and reads the passkey only for --encrypt. It then collects
// and sorts the files and adds them one by one. After Create, every failure calls Abandon before
// returning, and Finish is the only way to succeed.
int Pack(const Options& o) {
  if (o.args.size() != 2) return Usage("pack needs CONTAINER and SOURCEDIR");
  const std::string& container = o.args[0];
  fs::path source = o.args[1];
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    std::cerr << "qzo: " << source.string() << " is not a folder\n";
    return kPackFailed;
  }
  zov::HostPlatform platform;
  if (!PrefixUsable(platform)) return kBadPrefix;
  zov::HostCrypto crypto;
  zov::QNLEncrypt enc(crypto);
  if (o.encrypt) {
    std::string passkey;
    if (!Passkey(platform, o, passkey)) return kPackFailed;
    if (!enc.SetKey(false, passkey)) {
      std::cerr << "qzo: " << enc.ErrorText() << "\n";
      return kPackFailed;
    }
  }
  std::vector<fs::path> files;
  // The error_code overloads end the walk at the first error instead of throwing; that error is
  // reported below.
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "qzo: cannot walk " << source.string() << ": " << ec.message() << "\n";
    return kPackFailed;
  }
  // Sorting makes the record order independent of the order in which the file system lists the
  // files.
  std::sort(files.begin(), files.end());

  zov::SqliteContainerBuilder builder(nullptr, true);
  zov::ZStoreWriter writer(builder, o.encrypt ? &enc : nullptr);
  if (!writer.Create(container)) {
    std::cerr << "qzo: " << writer.ErrorText() << " " << writer.Detail() << "\n";
    return kPackFailed;
  }
  zov::Clock& clock = platform.GetClock();
  int64_t now = clock.UnixNow();
  // One local write time for the whole run is stamped on every record.
  zov::DateTime written = zov::CivilFromUnix(now + clock.UtcOffsetAt(now));
  ProgressBar bar(static_cast<int64_t>(files.size()));
  int64_t inBytes = 0;
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    fs::path rel = file.lexically_relative(source);
    zov::PackItem item;
    // A non-empty reason means this path cannot be stored, and the whole pack is abandoned.
    std::string why = zov::PackItemFor(rel.generic_string(), item);
    if (!why.empty()) {
      bar.Clear();
      std::cerr << "qzo: " << rel.string() << " cannot be stored: " << why << "\n";
      writer.Abandon();
      return kPackFailed;
    }
    std::ifstream in(file, std::ios::binary);
    // The whole file is held in memory, and the buffer is reused from file to file.
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // End of file is the expected way for the read to stop; any other failure is a read error.
    if (!in.good() && !in.eof()) {
      bar.Clear();
      std::cerr << "qzo: cannot read " << file.string() << "\n";
      writer.Abandon();
      return kPackFailed;
    }
    int64_t mtime = UnixSeconds(fs::last_write_time(file, ec));
    // Each modification time uses the UTC offset of its own moment, so a file changed under a
    // different daylight-saving offset gets its correct local time.
    zov::DateTime t = zov::CivilFromUnix(mtime + clock.UtcOffsetAt(mtime));
    item.origDate = zov::StdDate(t);
    item.origTime = zov::StdTime(t);
    item.dateWritten = zov::StdDate(written);
    item.timeWritten = zov::StdTime(written);
    if (!writer.Add(item, data, o.encrypt)) {
      bar.Clear();
      std::cerr << "qzo: " << writer.ErrorText() << " " << writer.Detail() << "\n";
      writer.Abandon();
      return kPackFailed;
    }
    inBytes += static_cast<int64_t>(data.size());
    // Progress counts files, not bytes.
    bar.Update(static_cast<int64_t>(i + 1));
  }
  bar.Done();
  if (!writer.Finish()) {
    std::cerr << "qzo: " << writer.ErrorText() << " " << writer.Detail() << "\n";
    return kPackFailed;
  }
  std::cout << "packed " << files.size() << " files, " << inBytes << " bytes"
            << (o.encrypt ? ", encrypted" : "") << ", into " << container << "\n";
  return kOk;
}

// ---- list -----------------------------------------------------------------------------------

int List(const Options& o) {
  if (o.args.size() != 1) return Usage("list needs CONTAINER");
  OpenContainer c;
  if (!c.Open(o.args[0])) return kBadContainer;
  std::printf("%6s %11s %11s %s %-8s %s\n", "ID", "FILESIZE", "DATASIZE", "E", "ORIGHASH", "PATH");
  int64_t n = 0, damaged = 0;
  // A damaged record is named and the listing goes on past it.
  for (bool ok = c.reader.First(zov::ContainerKey::PathAndName, false); ok || !c.reader.AtEnd();
       ok = c.reader.Next(), ++n) {
    const zov::ZStoreRecord& r = c.record;
    std::string path = Shown(zov::FieldText(r.filePath) + zov::FieldText(r.fileName));
    if (!ok) {
      ++damaged;
      std::fflush(stdout);
      std::cerr << "qzo: damaged record " << r.id << (path.empty() ? "" : " ") << path << ": "
                << Shown(c.reader.DriverText()) << "\n";
      continue;
    }
    // E means encrypted, - means plain, and ? means any other value in the record's flag.
    std::printf("%6d %11d %11d %c %s %s\n", r.id, r.fileSize, r.dataSize,
                r.encrypted == 1 ? 'E' : (r.encrypted == 0 ? '-' : '?'), Hex8(r.origHash).c_str(),
                path.c_str());
  }
  // After the loop the table should hold end-of-file or no error. Any other error means the
  // listing stopped early, and the result is kBadContainer even though rows were printed.
  if (c.table.ErrorCode() != zov::win32::kHandleEof && c.table.ErrorCode() != 0) {
    std::cerr << "qzo: " << Shown(c.table.ErrorText()) << "\n";
    return kBadContainer;
  }
  std::printf("%lld records\n", static_cast<long long>(n));
  return damaged == 0 ? kOk : kRecordsFailed;
}

// ---- extract --------------------------------------------------------------------------------

int Extract(const Options& o) {
  if (o.args.size() != 2) return Usage("extract needs CONTAINER and TARGETDIR");
  zov::HostPlatform platform;
  if (!PrefixUsable(platform)) return kBadPrefix;
  std::string passkey;
  // Any failure to get the passkey, whether from the prefix or from the file, ends with kUsage.
  if (!Passkey(platform, o, passkey)) return kUsage;
  OpenContainer c;
  if (!c.Open(o.args[0])) return kBadContainer;
  zov::HostCrypto crypto;
  zov::QNLEncrypt enc(crypto);
  zov::QNLDiskEx engine(platform.Get());
  // hardware_concurrency may report 0, hence the floor of one worker.
  engine.SetWorkers(o.threads > 0
                        ? o.threads
                        : std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
  // The key is given before the reader, so the tool leaves no stored copy of it behind.
  engine.SetEncryptionObject(&enc, false, passkey);
  engine.SetQZOObject(&c.reader, true, "");
  std::error_code ec;
  fs::path target = fs::absolute(o.args[1], ec);
  std::string windowsTarget = platform.GetFiles().ToWindows(target.lexically_normal().string());
  // The trailing backslash makes the parent walk below and the engine see the target as a folder.
  if (windowsTarget.empty() || windowsTarget.back() != '\\') windowsTarget += "\\";

  // Into an IDE root that an install keeps state in (here or above): what an interrupted
  // install left is settled first, and an install under way is never written into.
  std::unique_ptr<zov::RootLock> rootLock;
  // A drive's root ("e:\\" mapped to an IDE folder) is looked at too.
  for (std::string dir = windowsTarget; dir.size() >= 3;) {
    zov::Files& files = platform.GetFiles();
    if (files.IsDirectory(zov::StateFolder(dir))) {
      rootLock = std::make_unique<zov::RootLock>(files, dir);
      // A busy lock is not an error here; it is reported below as an install under way.
      if (!rootLock->Acquire() && !rootLock->Busy()) {
        std::cerr << "qzo: " << rootLock->ErrorText() << "\n";
        return kBadTarget;
      }
      if (!rootLock->Held()) {
        std::cerr << "qzo: an installation into " << dir << " is under way"
                  << (rootLock->HolderText().empty() ? ""
                                                     : " (process " + rootLock->HolderText() + ")")
                  << "; try again when it has finished\n";
        return kBadTarget;
      }
      bool unsettled = false;
      // Settles what an interrupted install left before anything is written. If anything stays
      // unsettled, the extract is refused.
      if (std::string said = zov::RecoverRoot(platform.Get(), dir, true, &unsettled); !said.empty())
        std::cerr << "qzo: " << said << "\n";
      if (unsettled) return kBadTarget;
      // Only the nearest root is locked. rootLock lives until the function returns, so it is held
      // for the whole extract.
      break;
    }
    if (dir.size() == 3) break;
    // Searching from size-2 skips the trailing backslash and finds the one before the last folder
    // name.
    const size_t cut = dir.find_last_of('\\', dir.size() - 2);
    if (cut == std::string::npos) break;
    dir.resize(cut + 1);
  }

  int64_t total = c.reader.RecordCount(true);
  ProgressBar bar(total);
  int64_t done = 0, refused = 0, failed = 0;
  // Unreached records are reported but not counted in `done`. Refused and failed records are both
  // counted, and the bar is cleared before each message.
  bool ok = engine.Decontainerize(windowsTarget, [&](const zov::QNLDiskEx::RecordReport& r) {
    if (r.state == zov::RecordState::Unreached) {
      bar.Clear();
      std::cerr << "qzo: " << Shown(r.relative) << ": " << Shown(r.reason) << "\n";
      return;
    }
    ++done;
    if (r.state != zov::QNLDiskEx::RecordState::Written) {
      bar.Clear();
      bool isRefused = r.state == zov::QNLDiskEx::RecordState::Refused;
      (isRefused ? refused : failed)++;
      std::cerr << "qzo: " << (isRefused ? "refused " : "failed ") << Shown(r.relative) << ": "
                << Shown(r.reason) << "\n";
    }
    bar.Update(done);
  });
  bar.Done();
  // Errors about the container or the target override the per-record result. Any other error falls
  // through to the summary, where `ok` decides the exit code.
  switch (engine.ErrorCode()) {
    case zov::QNLDiskEx::kErrNoFiles:
      std::cerr << "qzo: " << engine.ErrorText() << "\n";
      return kBadContainer;
    case zov::QNLDiskEx::kErrMissingParameter:
    case zov::QNLDiskEx::kErrTargetDirectory:
      std::cerr << "qzo: " << engine.ErrorText() << " " << o.args[1] << "\n";
      return kBadTarget;
    default:
      break;
  }
  // The count written comes from the engine; `total` comes from the reader.
  std::cout << zov::QNLDiskEx::kDoneText << " " << engine.DECONTAINERIZEDCOUNT << " of " << total;
  if (refused) std::cout << ", " << refused << " refused";
  if (failed) std::cout << ", " << failed << " failed";
  std::cout << "\n";
  if (!ok) std::cerr << "qzo: " << engine.ErrorText() << "\n";
  return ok ? kOk : kRecordsFailed;
}

// ---- verify ---------------------------------------------------------------------------------

// One record of verify: what the reading thread found, then what its worker found.
struct VerifyItem {
  std::string what;
  std::string why;       // empty: the record verified
  bool pending = false;  // its stored data waits in `data` for a worker
  zov::ZStoreRecord record{};
  std::vector<char> data;
};

// Expanded bytes are only checksummed: memory stays small whatever a record declares.
struct ChecksumSink : zov::ByteSink {
  // An empty file would leave the start value, so Check replaces it with 0 for zero-length
  // records.
  uint32_t reg = zov::kChecksumStart;
  bool Put(const char* data, size_t size) override {
    reg = zov::ChecksumUpdate(reg, data, size);
    return true;
  }
};

// One thread's tools for checking records: its own key object and expander.
struct VerifyWorker {
  // Each thread gets its own key object and expander, so workers share no state while a batch
  // runs.
  VerifyWorker(zov::Crypto& crypto, const std::string& passkey) : key(crypto) {
    key.SetKey(false, passkey);
  }
  // Decrypts, expands and checksums the stored data; the reason when it is bad, else empty.
  std::string Check(const zov::ZStoreRecord& r, zov::RecordData& data) {
    ChecksumSink sink;
    if (!expander.Expand(data, r.dataSize, r.encrypted == 1, &key, r.fileSize, &sink))
      return expander.Reason();
    // An empty file sums to 0. A stored checksum of 0, or an empty file, skips the comparison, so
    // only the size and the expansion are checked for them.
    uint32_t crc = r.fileSize == 0 ? 0 : sink.reg;
    if (r.origHash != 0 && r.fileSize != 0 && crc != r.origHash)
      return "checksum " + Hex8(crc) + ", stored " + Hex8(r.origHash);
    return {};
  }
  zov::QNLEncrypt key;
  zov::RecordExpander expander;
};

int Verify(const Options& o) {
  if (o.args.size() != 1) return Usage("verify needs CONTAINER");
  zov::HostPlatform platform;
  if (!PrefixUsable(platform)) return kBadPrefix;
  std::string passkey;
  if (!Passkey(platform, o, passkey)) return kUsage;
  OpenContainer c;
  if (!c.Open(o.args[0])) return kBadContainer;
  zov::HostCrypto crypto;

  int64_t total = c.reader.RecordCount(false);
  ProgressBar bar(total);
  int64_t seen = 0, bad = 0;
  // The container is read here; the records of a batch are checked on every core and reported
  // in their order. A batch holds a fixed number of records, and only records whose stored data
  // is small are copied for a worker: a long one is checked here as a stream.
  const int threads = o.threads > 0
                          ? o.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // A batch holds four records per thread; with 8 threads, 32 records are read before each flush.
  const size_t batchSize = static_cast<size_t>(threads) * 4;
  std::vector<std::unique_ptr<VerifyWorker>> workers;
  for (int t = 0; t < threads; ++t)
    workers.push_back(std::make_unique<VerifyWorker>(crypto, passkey));
  std::vector<VerifyItem> batch;
  // Worker t takes items t, t+n, t+2n and so on. With 3 workers and 12 items, worker 1 takes 1, 4,
  // 7 and 10, so no item is touched by two threads.
  auto work = [&](size_t t) {
    for (size_t i = t; i < batch.size(); i += workers.size()) {
      VerifyItem& item = batch[i];
      if (!item.pending) continue;
      // Moving the bytes out releases each record's copy as soon as it has been checked.
      zov::BufferData data(std::move(item.data));
      item.why = workers[t]->Check(item.record, data);
    }
  };
  auto flush = [&] {
    std::vector<std::thread> threadsRunning;
    // The reading thread runs share 0 itself, and the other threads are started and joined once
    // per batch.
    for (size_t t = 1; t < workers.size(); ++t) threadsRunning.emplace_back(work, t);
    work(0);
    for (std::thread& th : threadsRunning) th.join();
    // Reports are written only after every thread has joined, in the order the records were read.
    for (const VerifyItem& item : batch) {
      bar.Update(++seen);
      if (item.why.empty()) continue;
      bar.Clear();
      std::cerr << "qzo: bad " << Shown(item.what) << ": " << Shown(item.why) << "\n";
      ++bad;
    }
    batch.clear();
  };
  bool ok = c.reader.First(zov::ContainerKey::PathAndName, false);
  // As in List, a read that fails before the end yields a damaged record, and the loop goes on.
  for (; ok || !c.reader.AtEnd(); ok = c.reader.Next()) {
    const zov::ZStoreRecord& r = c.record;
    VerifyItem item;
    std::string path = zov::RTrim(zov::FieldText(r.filePath));
    std::string name = zov::RTrim(zov::FieldText(r.fileName));
    item.what = path + name;
    // The record is copied because the next read overwrites c.record.
    item.record = r;
    if (!ok) {
      if (item.what.empty()) item.what = "record " + std::to_string(r.id);
      item.why = "the record is damaged: " + c.reader.DriverText();
    } else if (std::string why = zov::QNLDiskEx::CheckRelativePath(path, name); !why.empty()) {
      item.why = why;
    } else if (r.fileSize < 0 || r.dataSize < 0) {
      item.why = "negative size in the record";
    } else if (c.reader.DataLength() < r.dataSize) {
      item.why = "the stored data is shorter than ZST:DATASIZE";
    } else if (r.encrypted > 1) {
      item.why = "unknown ZST:ENCRYPTED value " + std::to_string(r.encrypted);
    } else if (r.dataSize <= zov::RecordPipeline::kPooledData) {
      item.data.resize(static_cast<size_t>(r.dataSize));
      zov::ReaderData data(c.reader);
      if (data.ReadAt(0, item.data.data(), r.dataSize) != r.dataSize)
        item.why = "the stored data cannot be read";
      else
        item.pending = true;
    } else {
      zov::ReaderData data(c.reader);
      item.why = workers[0]->Check(r, data);
    }
    batch.push_back(std::move(item));
    if (batch.size() >= batchSize) flush();
  }
  // Checks the last, partly filled batch.
  flush();
  bar.Done();
  // Unlike List, only end-of-file is accepted here as the normal end.
  if (c.table.ErrorCode() != zov::win32::kHandleEof) {
    std::cerr << "qzo: " << Shown(c.table.ErrorText()) << "\n";
    return kBadContainer;
  }
  std::cout << seen << " records verified, " << bad << " bad\n";
  return bad == 0 ? kOk : kRecordsFailed;
}

// ---- crc ------------------------------------------------------------------------------------

int Crc(const Options& o) {
  if (o.args.empty()) return Usage("crc needs at least one FILE");
  int rc = kOk;
  // A 1 MiB block keeps memory fixed whatever the file's size.
  std::vector<char> block(1 << 20);
  for (const auto& name : o.args) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::cerr << "qzo: cannot read " << name << "\n";
      rc = kRecordsFailed;
      continue;
    }
    uint32_t reg = zov::kChecksumStart;
    uint64_t total = 0;
    // The last read fills part of the block and sets eof, but gcount still counts it: a 2.5 MiB
    // file is summed as 1, 1 and 0.5 MiB.
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      reg = zov::ChecksumUpdate(reg, block.data(), static_cast<size_t>(in.gcount()));
      total += static_cast<uint64_t>(in.gcount());
    }
    // As everywhere in the toolkit (the version list relies on it), an empty file sums to 0.
    if (total == 0) reg = 0;
    // Only a real read error fails the file; reaching end-of-file is how the loop normally ends.
    if (in.bad()) {
      std::cerr << "qzo: cannot read " << name << "\n";
      rc = kRecordsFailed;
      continue;
    }
    // The signed form reinterprets the same 32 bits: FFFFFFFF prints as -1.
    std::printf("%s %11d  %s\n", Hex8(reg).c_str(), static_cast<int32_t>(reg), name.c_str());
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before argv is read, so every path and word that follows is taken as UTF-8.
  zov::UseUtf8Arguments(argc, argv);
  if (argc < 2) return Usage();
  std::string command = argv[1];
  // --version and --help are answered before option parsing, so they need no prefix.
  if (command == "--version") {
    std::cout << "qzo " ZOV_VERSION "\n";
    return kOk;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsageText << "\n"
              << zov::PrefixHelp() << "Prefix in use: " << zov::ChoosePrefix(false).Describe()
              << "\n";
    return kOk;
  }
  Options o = Parse(argc, argv, 2);
  if (o.bad) return Usage("unknown or incomplete option");
  // Options are parsed for every command first and only then checked against the command that was
  // given.
  if ((o.encrypt && command != "pack")) return Usage("--encrypt belongs to pack");
  if (o.threads > 0 && command != "extract" && command != "verify")
    return Usage("--threads belongs to extract and verify");
  if (command == "pack") return Pack(o);
  if (command == "list") return List(o);
  if (command == "extract") return Extract(o);
  if (command == "verify") return Verify(o);
  if (command == "crc") return Crc(o);
  // A command word that matches none of the above prints the usage text with exit code 2.
  return Usage(("unknown command " + command).c_str());
}
