/*
 * Builds one release tree from a toolkit folder. Publish groups the folder's files by their
 * top-level folder, and Spread assigns them to six containers. WriteContainer then packs each
 * container through a ZStoreWriter, encrypted with the settings' container passkey when asked, and
 * WriteMap writes a map file beside it. The version list gathers each container's checksum and map
 * lines and is written under "v28<release>"; the pages and the updates folder are copied after it.
 * Signing comes last because SignRelease reads back the list and the containers written before it.
 */
#include "publisher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include <openssl/evp.h>

#include "container_layout.h"
#include "containers/qnl_disk_ex.h"
#include "containers/qnl_encrypt.h"
#include "containers/zstore_writer.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "platform/registry.h"
#include "release_signer.h"
#include "server_settings.h"
#include "util/config.h"
#include "util/crc.h"
#include "util/settings_store.h"
#include "util/std_date.h"
#include "util/text.h"

namespace zovserve {

namespace fs = std::filesystem;

namespace {

// The number of containers in a release. Publish refuses a toolkit with fewer files than this,
// which is what lets Spread give each container at least one file.
constexpr int kContainers = 6;

struct SourceFile {
  fs::path path;
  uintmax_t bytes = 0;
};

// Files that go into one container together: a top-level folder, or a part of one.
struct Unit {
  std::string name;               // top-level folder, "" for the files in the toolkit folder itself
  std::vector<SourceFile> files;  // sorted by path
  uintmax_t bytes = 0;
};

// Orders units by bytes, largest first, and then by name, so units of equal size still sort the
// same way on every run.
bool Larger(const Unit& a, const Unit& b) {
  return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
}

// Cuts a unit of two or more files in two where its bytes reach half; both halves keep files.
std::pair<Unit, Unit> Halve(const Unit& u) {
  // The second half's name gets a "\x01" suffix so that it differs from the first half's. For the
  // root unit (""), the suffix also makes the second half's name non-empty, so Spread balances
  // that half like a folder instead of sending it to container 1.
  Unit first{u.name, {}, 0}, second{u.name + "\x01", {}, 0};
  // Example: three files of 10 bytes give half = 15. The first file always goes to the first half
  // (10 bytes). The second would make 20, which is more than 15, so it and the third go to the
  // second half (20 bytes).
  uintmax_t half = u.bytes / 2;
  for (const auto& f : u.files) {
    // Keeping the first half at least one file short of the whole guarantees that the second half
    // is never empty.
    bool toFirst = first.files.empty() ||
                   (first.bytes + f.bytes <= half && first.files.size() + 1 < u.files.size());
    // Once the second half holds a file, every later file goes there too, so each half is a run of
    // consecutive sorted paths.
    Unit& to = toFirst && second.files.empty() ? first : second;
    to.files.push_back(f);
    to.bytes += f.bytes;
  }
  return {std::move(first), std::move(second)};
}

// Spreads the files over the containers. Files directly in the toolkit folder go to container 1
// first; then the folders, largest first (ties by name), each join the container that holds the
// fewest bytes so far (then the fewest files, then the lowest number). While there are fewer
// units than containers, the largest unit of two or more files is cut in two by size, so every
// container gets at least one file. Only names and sizes decide, so the same files always land
// in the same containers.
std::array<std::vector<fs::path>, kContainers> Spread(std::map<std::string, Unit> groups) {
  std::vector<Unit> units;
  for (auto& [name, g] : groups) {
    std::sort(g.files.begin(), g.files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    units.push_back(std::move(g));
  }
  // Each cut adds one unit. While there are fewer than six units and Publish has ensured at least
  // six files, some unit must hold two or more files, so the loop can always cut.
  while (units.size() < static_cast<size_t>(kContainers)) {
    auto cut = units.end();
    for (auto it = units.begin(); it != units.end(); ++it)
      if (it->files.size() > 1 && (cut == units.end() || Larger(*it, *cut))) cut = it;
    if (cut == units.end()) break;  // fewer files than containers: refused before
    auto [a, b] = Halve(*cut);
    *cut = std::move(a);
    units.push_back(std::move(b));
  }
  // The root unit sorts first, so it is placed while every load is still zero. The other units
  // follow largest first, so large units are placed before small ones.
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    if (a.name.empty() != b.name.empty()) return a.name.empty();
    return Larger(a, b);
  });
  std::array<std::vector<fs::path>, kContainers> members;
  std::array<uintmax_t, kContainers> load{};
  for (const Unit& u : units) {
    // Root files always take container 1 (index 0). For other units, the strict comparisons keep
    // the lowest number on a full tie. Example: with loads 100, 60, 60, 0, 0, 0 and no files yet
    // in containers 4 to 6, the next unit goes to container 4.
    size_t pick = 0;
    if (!u.name.empty()) {
      for (size_t n = 1; n < members.size(); ++n)
        if (load[n] < load[pick] ||
            (load[n] == load[pick] && members[n].size() < members[pick].size()))
          pick = n;
    }
    load[pick] += u.bytes;
    for (const auto& f : u.files) members[pick].push_back(f.path);
  }
  return members;
}

// Converts a file time to Unix seconds through the system clock, using the C++20
// file_clock::to_sys.
int64_t UnixSeconds(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Returns the local zone's offset from UTC, in seconds, at moment t (for example 3600 at UTC+1).
// Callers add it before the civil conversion so that dates and times come out as local wall-clock
// values.
int64_t LocalOffset(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm local {};
  localtime_r(&tt, &local);
  return local.tm_gmtoff;
}

// Reads the whole file as bytes. It fails only when the file cannot be opened or the read ends in
// a stream error.
bool ReadFile(const fs::path& p, std::string& data) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.good() || in.eof();
}

// Writes to "<name>.part" and renames that over the target, so the target holds either its old
// content or the complete new content. Parent folders are created first.
bool WriteFile(const fs::path& p, const std::string& data) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.good()) return false;
  }
  fs::rename(tmp, p, ec);
  return !ec;
}

// Holds the whole file in memory and writes it through WriteFile's temporary-and-rename path.
bool CopyInto(const fs::path& from, const fs::path& to) {
  std::string data;
  return ReadFile(from, data) && WriteFile(to, data);
}

// Example: release "c11" and n = 2 give "zovsetupc11_2.qzo". The version list uses the same name
// without ".qzo" as its key.
std::string ContainerName(const std::string& release, int n) {
  return "zovsetup" + release + "_" + std::to_string(n) + ".qzo";
}

// A given name such as "december2026" becomes "december2026.html". An empty name uses the current
// local month and the four-digit year.
std::string MonthPage(const std::string& given) {
  if (!given.empty()) return given + ".html";
  static constexpr const char* kMonths[] = {"january",   "february", "march",    "april",
                                            "may",       "june",     "july",     "august",
                                            "september", "october",  "november", "december"};
  time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return std::string(kMonths[local.tm_mon]) + std::to_string(local.tm_year + 1900) + ".html";
}

// Writes one container of the given files; false with a message on failure.
bool WriteContainer(const fs::path& target, const fs::path& source,
                    const std::vector<fs::path>& files, zov::QNLEncrypt* enc) {
  zov::SqliteContainerBuilder builder(nullptr, true);
  zov::ZStoreWriter writer(builder, enc);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // After Create succeeds, every failure below calls Abandon before returning.
  if (!writer.Create(target.string())) {
    std::cerr << "zovserve: " << target.string() << ": " << writer.ErrorText() << " "
              << writer.Detail() << "\n";
    return false;
  }
  // The records' written time is the newest modification time among the container's files
  // (or $SOURCE_DATE_EPOCH), never the clock: the same files give the same bytes, so a
  // republish changes only the checksums of containers whose files changed.
  int64_t newest = 0;
  for (const auto& file : files)
    newest = std::max(newest, UnixSeconds(fs::last_write_time(file, ec)));
  // An unset or empty SOURCE_DATE_EPOCH is ignored; a set one replaces the newest file time.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
    newest = std::strtoll(epoch, nullptr, 10);
  // The offset is taken at that moment itself, so a daylight-saving change is reflected according
  // to each time's own date.
  zov::DateTime written = zov::CivilFromUnix(newest + LocalOffset(newest));
  std::string data;
  for (const auto& file : files) {
    // Each item is named by its path relative to the toolkit folder, with forward slashes, e.g.
    // "bin/tool.exe".
    fs::path rel = file.lexically_relative(source);
    zov::PackItem item;
    // PackItemFor reports a non-empty reason when the path cannot be stored as an item, and the
    // whole container is then abandoned.
    std::string why = zov::PackItemFor(rel.generic_string(), item);
    if (!why.empty() || !ReadFile(file, data)) {
      std::cerr << "zovserve: " << rel.string()
                << " cannot be stored: " << (why.empty() ? "unreadable" : why) << "\n";
      writer.Abandon();
      return false;
    }
    int64_t mtime = UnixSeconds(fs::last_write_time(file, ec));
    zov::DateTime t = zov::CivilFromUnix(mtime + LocalOffset(mtime));
    item.origDate = zov::StdDate(t);
    item.origTime = zov::StdTime(t);
    item.dateWritten = zov::StdDate(written);
    item.timeWritten = zov::StdTime(written);
    // The third argument is true exactly when an encryptor was passed, so records are encrypted
    // only in an encrypted publish.
    if (!writer.Add(item, data, enc != nullptr)) {
      std::cerr << "zovserve: " << rel.string() << ": " << writer.ErrorText() << " "
                << writer.Detail() << "\n";
      writer.Abandon();
      return false;
    }
  }
  if (!writer.Finish()) {
    std::cerr << "zovserve: " << target.string() << ": " << writer.ErrorText() << "\n";
    return false;
  }
  return true;
}

// Returns 0 without signing when no key file is given. Otherwise it returns 1 when signing fails
// and 0 when it succeeds.
int SignIfAsked(const PublishOptions& o, const std::string& release) {
  if (o.signKey.empty()) return 0;
  std::string error;
  // SOURCE_DATE_EPOCH fixes "now" for a reproducible publication.
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    long long v = std::strtoll(epoch, &end, 10);
    // The epoch is used only when it is fully numeric and not negative; otherwise the clock stays.
    // With the default 30 days, the expiry is now + 2,592,000 seconds.
    if (end != epoch && *end == '\0' && v >= 0) now = v;
  }
  const int64_t expiresAt = now + int64_t{o.expiresDays} * 86400;
  if (!SignRelease(o.out, release, o.signKey, expiresAt, error)) {
    std::cerr << "zovserve: " << error << "\n";
    return 1;
  }
  std::cout << "signed the version list of " << release << "\n";
  return 0;
}

// Feeds the file through zov's checksum in 64 KiB chunks. An empty or unopenable file yields 0.
// The register is returned as signed, so a value with the high bit set is printed as a negative
// number in the list.
int32_t FileChecksum(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  uint32_t reg = zov::kChecksumStart;
  std::array<char, 65536> buffer{};
  bool any = false;
  while (in) {
    in.read(buffer.data(), buffer.size());
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    any = true;
    reg = zov::ChecksumUpdate(reg, buffer.data(), static_cast<size_t>(n));
  }
  return any ? static_cast<int32_t>(reg) : 0;
}

// Turns the 32-byte SHA-256 digest into 64 lowercase hex digits.
std::string HexSha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

// Writes "NAME.qzo.map" beside the container; `entries` receives its lines of the version list.
bool WriteMap(const fs::path& container, std::string& entries, std::string& error) {
  // MapContainer reads back the container just written, so it must run after Finish.
  zov::ContainerMap map;
  if (!MapContainer(container.string(), map, error)) return false;
  const std::string bytes = map.Encode();
  // A map above kMapLimit fails the whole publish instead of being published.
  if (static_cast<int64_t>(bytes.size()) > zov::ContainerMap::kMapLimit) {
    error = container.string() + ": its map is larger than a client takes";
    return false;
  }
  const fs::path mapPath = zov::ContainerMap::MapName(container.string());
  if (!WriteFile(mapPath, bytes)) {
    error = "cannot write " + mapPath.string();
    return false;
  }
  // Example: for "zovsetupc11_1.qzo", the entries are "zovsetupc11_1.map=<64 hex digits>" and
  // "zovsetupc11_1.mapsize=<bytes>", each ending in CRLF.
  const std::string key = container.stem().string();
  entries = key + ".map=" + HexSha256(bytes) + "\r\n" + key +
            ".mapsize=" + std::to_string(bytes.size()) + "\r\n";
  return true;
}

}  // namespace

int Publish(const PublishOptions& o) {
  // The code is trimmed and lowercased first, so " C11 " is accepted as "c11".
  const std::string release = zov::Lower(zov::Trim(o.release));
  if (release != "c91" && release != "c10" && release != "c11" && release != "c111") {
    std::cerr << "zovserve: --release must be c91, c10, c11 or c111\n";
    return 2;
  }
  // Both end up in file names and the version list: plain text only.
  bool monthOk = o.newsMonth.empty() || (o.newsMonth.size() > 4 &&
                                         std::all_of(o.newsMonth.begin(), o.newsMonth.end() - 4,
                                                     [](char c) { return c >= 'a' && c <= 'z'; }) &&
                                         std::all_of(o.newsMonth.end() - 4, o.newsMonth.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; }));
  // The version must be 1 to 19 printable ASCII characters with no space and no bracket, since
  // brackets mark the list's "[DEFAULT]" section header.
  bool versionOk = !o.version.empty() && o.version.size() <= 19 &&
                   std::all_of(o.version.begin(), o.version.end(),
                               [](char c) { return c > ' ' && c < 0x7F && c != '[' && c != ']'; });
  // The month must be lowercase letters followed by exactly four digits: "december2026" passes,
  // while "December2026" and "dec26" fail.
  if (!monthOk || !versionOk) {
    std::cerr << "zovserve: --news-month wants e.g. december2026, --version a short text\n";
    return 2;
  }
  std::error_code ec;
  const fs::path source = fs::path(o.from);
  if (!fs::is_directory(source, ec)) {
    std::cerr << "zovserve: " << o.from << " is not a folder\n";
    return 2;
  }
  // Group the files by their top-level folder.
  std::map<std::string, Unit> groups;
  size_t fileCount = 0;
  // The walk stops at the first error, which is reported after the loop.
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    fs::path rel = it->path().lexically_relative(source);
    // "bin/tool.exe" groups under "bin", while "readme.txt", at the top level, goes to the root
    // group "".
    std::string top = std::distance(rel.begin(), rel.end()) > 1 ? rel.begin()->string() : "";
    Unit& g = groups[top];
    g.name = top;
    g.files.push_back({it->path(), it->file_size(ec)});
    g.bytes += g.files.back().bytes;
    ++fileCount;
  }
  if (ec) {
    std::cerr << "zovserve: cannot walk " << o.from << ": " << ec.message() << "\n";
    return 1;
  }
  // This guarantees that Spread can cut units until there are six, so no container is empty.
  if (fileCount < static_cast<size_t>(kContainers)) {
    std::cerr << "zovserve: " << o.from << " holds " << fileCount
              << " files; a release needs at least " << kContainers << ", one for each container\n";
    return 1;
  }
  std::array<std::vector<fs::path>, kContainers> members = Spread(std::move(groups));
  zov::OpenSslCrypto crypto;
  zov::QNLEncrypt enc(crypto);
  if (o.encrypt) {
    std::unique_ptr<zov::Registry> registry = SettingsRegistry(o.registryDir);
    zov::SettingsStore store(*registry);
    zov::Config config(store);
    // The passkey comes from the settings in the registry folder, the same settings that serve
    // uses.
    if (!enc.SetKey(false, config.ContainerPasskey())) {
      std::cerr << "zovserve: " << enc.ErrorText() << "\n";
      return 1;
    }
  }

  const fs::path tree = fs::path(o.out);
  const fs::path containers = tree / ("updates" + release + "new");
  std::string list = "[DEFAULT]\r\n";
  for (int n = 1; n <= kContainers; ++n) {
    fs::path target = containers / ContainerName(release, n);
    // Container n takes members[n - 1]. On any failure the publish stops with 1, leaving the
    // containers already written in place.
    if (!WriteContainer(target, source, members[n - 1], o.encrypt ? &enc : nullptr)) return 1;
    // The checksum is taken from the finished file, so the list line matches the bytes on disk.
    list += "zovsetup" + release + "_" + std::to_string(n) + "=" +
            std::to_string(FileChecksum(target)) + "\r\n";
    // Beside the container, its map: a client that holds the previous copy fetches only the
    // records that changed. The list names the map's digest and length.
    std::string mapText, mapError;
    if (!WriteMap(target, mapText, mapError)) {
      std::cerr << "zovserve: " << mapError << "\n";
      return 1;
    }
    list += mapText;
    std::cout << "wrote " << target.string() << " (" << members[n - 1].size() << " files)\n";
  }
  list += "ZOVVERSION=" + o.version + "\r\n";
  // The list goes to "v28<release>/zovversion<release>.txt", the same path SignRelease reads
  // later.
  fs::path listPath = tree / ("v28" + release) / ("zovversion" + release + ".txt");
  if (!WriteFile(listPath, list)) {
    std::cerr << "zovserve: cannot write " << listPath.string() << "\n";
    return 1;
  }
  std::cout << "wrote " << listPath.string() << "\n";

  bool ok = true;
  if (!o.getsetup.empty()) {
    // The call sits before "&& ok" so that every copy is attempted even after an earlier one
    // fails.
    ok = CopyInto(o.getsetup, tree / "getsetup.html") && ok;
  } else if (!fs::exists(tree / "getsetup.html", ec)) {
    ok = WriteFile(tree / "getsetup.html",
                   "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ZOV setup</title>"
                   "</head>\n<body><h1>ZOVHTTPS SETUP [V28.24]</h1>\n<p>The current installer is "
                   "V28.24.</p></body></html>\n") &&
         ok;
  }
  if (!o.news.empty()) ok = CopyInto(o.news, tree / MonthPage(o.newsMonth)) && ok;
  if (!o.updates.empty()) {
    for (auto it = fs::directory_iterator(o.updates, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_regular_file(ec))
        ok = CopyInto(it->path(), tree / "updates" / it->path().filename()) && ok;
    }
    // An error while listing the updates folder also fails the step.
    ok = ok && !ec;
  }
  if (!ok) {
    std::cerr << "zovserve: cannot write the pages or the updates folder\n";
    return 1;
  }
  // Runs after everything is written, because signing hashes the containers and rewrites the list.
  return SignIfAsked(o, release);
}

int PublishCommand(const std::vector<std::pair<std::string, std::string>>& values, bool encrypt) {
  PublishOptions o;
  o.encrypt = encrypt;
  // Options are applied in order, so a repeated option keeps its last value.
  for (const auto& [name, value] : values) {
    if (name == "--release")
      o.release = value;
    else if (name == "--from")
      o.from = value;
    else if (name == "--out")
      o.out = value;
    else if (name == "--version")
      o.version = value;
    else if (name == "--getsetup")
      o.getsetup = value;
    else if (name == "--news")
      o.news = value;
    else if (name == "--news-month")
      o.newsMonth = value;
    else if (name == "--updates")
      o.updates = value;
    else if (name == "--registry")
      o.registryDir = value;
    else if (name == "--sign")
      o.signKey = value;
    else if (name == "--expires") {
      char* end = nullptr;
      long days = std::strtol(value.c_str(), &end, 10);
      // Rejects empty text, trailing characters, and values outside 1 to 36500; for example, "30d"
      // fails on the "d".
      if (value.empty() || *end != '\0' || days < 1 || days > 36500) {
        std::cerr << "zovserve: --expires takes a number of days from 1 to 36500\n";
        return 2;
      }
      o.expiresDays = static_cast<int>(days);
    } else {
      std::cerr << "zovserve: unknown option " << name << "\n";
      return 2;
    }
  }
  if (o.release.empty() || o.from.empty() || o.out.empty()) {
    std::cerr << "usage: zovserve publish --release CODE --from TOOLKITDIR --out TREE "
                 "[--encrypt] [--version TEXT] [--getsetup FILE] [--news FILE] "
                 "[--news-month NAME] [--updates DIR] [--registry DIR] [--sign KEYFILE] "
                 "[--expires DAYS]\n";
    return 2;
  }
  return Publish(o);
}

}  // namespace zovserve
