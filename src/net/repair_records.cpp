/*
 * Restores wanted files from container records. Bring first walks each of the release's containers
 * on disk. When a server is set and files are still missing, it has ContainerUpdates fetch, for
 * each published container, a partial copy holding only the picked records, and walks that copy.
 * FromContainer reads one container with QNLZStore and hands each matching record to a
 * RecordExtractor, whose staged output goes through CheckedStaging. CheckedStaging forwards a file
 * to the caller's staging only when its path, checksum and recorded SHA-256 match and the path was
 * not already brought. brought_ holds the paths done so far; it is shared by all these steps and
 * cleared at each Bring.
 */
#include "net/repair_records.h"

#include "containers/qnl_encrypt.h"
#include "containers/qnl_zstore.h"
#include "containers/record_extractor.h"
#include "net/container_rebuild.h"
#include "net/container_updates.h"
#include "util/qnl_disk.h"
#include "util/text.h"

namespace zov {

namespace {

// The record's place below the root: ZST:FILEPATH starts with a backslash.
std::string PlaceOf(const std::string& path, const std::string& name) {
  // Turns ZST:FILEPATH "\sub\" and name "a.dll" into "sub\a.dll", the form of the keys of
  // `wanted`; a path without a leading backslash is kept whole.
  const std::string p = RTrim(path);
  return (p.empty() || p[0] != '\\' ? p : p.substr(1)) + RTrim(name);
}

// Passes on only a staged file whose content is the recorded one; anything else is removed.
class CheckedStaging : public FileStaging {
 public:
  // Holds references to the maps and to brought_, so it must not outlive them; FromContainer keeps
  // it for one container walk only.
  CheckedStaging(FileStaging& inner, Files& files, const std::string& root,
                 const std::map<std::string, uint32_t, ILess>& wanted,
                 const std::map<std::string, std::string, ILess>& sha256,
                 std::map<std::string, bool, ILess>& brought)
      : inner_(inner),
        files_(files),
        root_(root),
        wanted_(wanted),
        sha256_(sha256),
        brought_(brought) {}
  // Every call except StageDigest and Stage goes straight to the inner staging.
  bool FirstUse(const std::string& folder) override { return inner_.FirstUse(folder); }
  bool MakingFolder(const std::string& folder) override { return inner_.MakingFolder(folder); }
  std::string StandIn(const std::string& file) override { return inner_.StandIn(file); }
  bool FolderGoes(const std::string& folder) override { return inner_.FolderGoes(folder); }
  std::string Stopped() override { return inner_.Stopped(); }
  std::string Staged(const std::string& target) override { return inner_.Staged(target); }
  void OutOfSpace(const std::string& target, int64_t size) override {
    inner_.OutOfSpace(target, size);
  }
  // The digest is kept until the Stage call that follows it, where it is compared with the
  // recorded SHA-256; a refused file's digest is never handed on.
  void StageDigest(const std::string& target, const std::string& sha256) override {
    (void)target;
    digest_ = sha256;
  }
  void Stage(const std::string& temporary, const std::string& target, uint32_t checksum,
             bool existed) override {
    // Removing the root prefix gives the key of `wanted`: root "C:\zov\" and target
    // "C:\zov\bin\a.dll" give "bin\a.dll".
    const std::string rel = IStartsWith(target, root_) ? target.substr(root_.size()) : target;
    auto want = wanted_.find(rel);
    auto sha = sha256_.find(rel);
    // The temporary file is deleted when the path is not wanted, the checksum differs, a recorded
    // SHA-256 differs, or an earlier record already brought the path; a path with no recorded
    // SHA-256 passes on its checksum alone.
    if (want == wanted_.end() || want->second != checksum ||
        (sha != sha256_.end() && sha->second != digest_) || brought_.count(rel)) {
      files_.Delete(temporary);
      return;
    }
    // The digest goes to the inner staging before Stage, the same order in which this class
    // receives them.
    inner_.StageDigest(target, digest_);
    inner_.Stage(temporary, target, checksum, existed);
    brought_[rel] = true;
    ++count_;
  }
  int Count() const { return count_; }

 private:
  FileStaging& inner_;
  Files& files_;
  const std::string& root_;
  const std::map<std::string, uint32_t, ILess>& wanted_;
  const std::map<std::string, std::string, ILess>& sha256_;
  std::map<std::string, bool, ILess>& brought_;
  std::string digest_;
  int count_ = 0;
};

}  // namespace

// root_ always ends in a backslash, so both the prefix removal in CheckedStaging and the
// "accessory\qnl\" folder in Bring join onto it directly.
RepairRecords::RepairRecords(Files& files, ContainerTable& table, Crypto& crypto,
                             std::string passkey, std::string root, std::string release,
                             std::map<std::string, std::string, ILess> sha256)
    : files_(files),
      table_(table),
      crypto_(crypto),
      passkey_(std::move(passkey)),
      root_(QNLUTIL::AppendBackslash(root)),
      release_(std::move(release)),
      sha256_(std::move(sha256)) {}

int RepairRecords::FromContainer(const std::string& path,
                                 const std::map<std::string, uint32_t, ILess>& wanted,
                                 FileStaging& staging) {
  QNLEncrypt key(crypto_);
  key.SetKey(false, passkey_);
  CheckedStaging checked(staging, files_, root_, wanted, sha256_, brought_);
  RecordExtractor extractor(files_, &key, QNLUTIL::RemoveBackslash(root_));
  extractor.SetStaging(&checked);
  // The one shared table object is renamed and reopened for each container; a container that does
  // not open yields 0 files.
  table_.SetName(path);
  if (!table_.Open()) return 0;
  ZStoreRecord record{};
  QNLZStore reader;
  if (reader.Init(&table_, sizeof record, &record)) {
    // The walk goes on while a record was read or the reader is not at its end, so a damaged
    // record (ok false) is skipped instead of ending the walk.
    for (bool ok = reader.First(ContainerKey::Id, false); ok || !reader.AtEnd();
         ok = reader.Next()) {
      if (!ok) continue;  // a damaged record gives nothing
      const std::string rel = PlaceOf(FieldText(record.filePath), FieldText(record.fileName));
      auto want = wanted.find(rel);
      if (want == wanted.end() || brought_.count(rel)) continue;
      // Only the record of the content installed is worth expanding.
      if (record.origHash != want->second && !(want->second == 0 && record.fileSize == 0)) continue;
      ReaderData data(reader);
      extractor.Extract(record, data);
    }
  }
  table_.Close();
  // Only the files that CheckedStaging passed on are counted, not the records extracted.
  return checked.Count();
}

std::vector<std::string> RepairRecords::Bring(const std::map<std::string, uint32_t, ILess>& wanted,
                                              FileStaging& staging, std::string& why) {
  // Each call starts afresh, so brought_ and the figures describe this call only.
  brought_.clear();
  figures_ = {};
  const std::string folder = root_ + "accessory\\qnl\\";
  auto missing = [&] {
    std::vector<std::string> out;
    for (const auto& [rel, crc] : wanted)
      if (!brought_.count(rel)) out.push_back(rel);
    return out;
  };
  // Tries containers 1 to kContainers on disk and stops once every wanted file is brought; a
  // container absent on disk is skipped.
  for (int n = 1; n <= ContainerUpdates::kContainers && brought_.size() < wanted.size(); ++n) {
    const std::string path = folder + ContainerName(release_, n);
    if (files_.Exists(path)) figures_.fromDisk += FromContainer(path, wanted, staging);
  }
  if (brought_.size() < wanted.size() && updates_ != nullptr) {
    for (int n = 1; n <= ContainerUpdates::kContainers && brought_.size() < wanted.size(); ++n) {
      const std::string name = ContainerName(release_, n);
      // A copy of the published container with only the records needed, beside the others.
      const std::string part = folder + name + ".repair";
      if (!files_.IsDirectory(QNLUTIL::RemoveBackslash(folder)))
        files_.CreateDirectory(QNLUTIL::RemoveBackslash(folder));
      RebuildFigures f;
      std::string reason;
      // The picker runs on the published container's map and returns the row numbers to fetch. A
      // row is picked when it is wanted, not yet brought, and has the wanted checksum, or is empty
      // when the wanted checksum is 0.
      const bool ok = updates_->FetchRecords(
          name, part,
          [&](ContainerTable& table) {
            std::vector<size_t> pick;
            if (!table.SetOrder(ContainerKey::Id)) return pick;
            ContainerRecord r;
            // i counts every row in ContainerKey::Id order, damaged rows included, so the numbers
            // stay aligned with the map's rows.
            for (size_t i = 0;; ++i) {
              if (!table.Next(r)) {
                // The map's records are the table's rows; a damaged one is counted and passed.
                if (table.ErrorCode() == win32::kInvalidData) continue;
                break;
              }
              auto want = wanted.find(PlaceOf(r.filePath, r.fileName));
              if (want != wanted.end() && !brought_.count(want->first) &&
                  (r.origHash == want->second || (want->second == 0 && r.fileSize == 0)))
                pick.push_back(i);
            }
            return pick;
          },
          f, reason);
      // Bytes and range requests are counted even when the fetch failed.
      figures_.fetched += f.fetched;
      figures_.ranges += f.ranges;
      if (ok) {
        int64_t size = 0;
        // The part is read only when some record was reused; published then grows by the size of
        // the part file.
        if (f.recordsReused > 0 && files_.GetSize(part, size)) figures_.published += size;
        if (f.recordsReused > 0) figures_.fromServer += FromContainer(part, wanted, staging);
      } else if (why.empty()) {
        why = name + ": " + reason;
      }
      // The part is removed whether or not it was used, so no ".repair" file is left beside the
      // containers.
      files_.Delete(part);
    }
  }
  // The general reason is given only when no fetch failure was recorded earlier.
  std::vector<std::string> out = missing();
  if (!out.empty() && why.empty())
    why = updates_ == nullptr ? "no container on disk holds them"
                              : "neither the containers on disk nor the published ones hold them";
  return out;
}

}  // namespace zov
