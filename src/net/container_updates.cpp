/*
 * Runs the update steps for each IDE release. CheckContainerUpdates fetches the version list,
 * checks its signature, and stores in the shared UpdateSession the checksums, maps, version and
 * names of the changed containers. InstallContainers fetches those containers (whole, resumed, or
 * rebuilt from a map and the previous copies), either in sequence or through a ContainerPrefetch,
 * and unpacks each one inside an InstallTransaction; Conclude then commits it or abandons it. A
 * download install therefore needs the update check first. install_ and pause_ live only while
 * InstallContainers runs, and Rollback and Uninstall run their plans while holding the root's
 * lock.
 */
#include "net/container_updates.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <limits>
#include <thread>

#include "containers/extraction_window.h"
#include "containers/install_transaction.h"
#include "containers/qnl_disk_ex.h"
#include "containers/touch_log.h"
#include "net/container_map.h"
#include "net/container_prefetch.h"
#include "net/container_rebuild.h"
#include "net/fetch_failure.h"
#include "util/config.h"
#include "util/settings_store.h"
#include "util/text.h"

namespace zov {

namespace {

// Each entry gives a release's code, version list, server folders, template INI and install
// question, and is reached through FindReleaseFiles.
constexpr ReleaseFiles kReleases[] = {
    {"c91", "zovversionc91.txt", "/v28c91/", "updatesc91new/", "qnl91tpl.ini",
     "Download ZOV Containers for Clarion 9.1 to directory?|"},
    {"c10", "zovversionc10.txt", "/v28c10/", "updatesc10new/", "qnl10tpl.ini",
     "Download ZOV Containers for Clarion 10 to directory?|"},
    {"c11", "zovversionc11.txt", "/v28c11/", "updatesc11new/", "qnl11tpl.ini",
     "Download ZOV Containers for Clarion 11 to directory?|"},
    {"c111", "zovversionc111.txt", "/v28c111/", "updatesc111new/", "qnl111tpl.ini",
     "Download ZOV Containers for Clarion 11.1 to directory?|"},
};

// A version-list entry as a signed 32-bit number; anything that is not one reads as 0.
int32_t ListedNumber(std::string_view text) {
  // std::from_chars takes no leading '+', so it is skipped here. The value is parsed as 64 bits so
  // that numbers outside int32 are refused rather than wrapped: " -5 " gives -5, while
  // "4294967295" and "12abc" give 0.
  const std::string t = Trim(text);
  int64_t value = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

const ReleaseFiles* FindReleaseFiles(std::string_view code) {
  // The match is exact, so callers pass the code already trimmed and in lower case. An unknown
  // code gives nullptr.
  for (const ReleaseFiles& r : kReleases)
    if (r.code == code) return &r;
  return nullptr;
}

std::string ContainerName(std::string_view release, int n) {
  // For example, release "c91" and n 3 give "zovsetupc91_3.qzo". The name is limited by Cut to 24
  // characters.
  return Cut("zovsetup" + std::string(release) + "_" + std::to_string(n) + ".qzo", 24);
}

ExtractContainer WindowExtraction(ExtractionContext& context) {
  // The lambda captures the context by reference, so the context must outlive the returned
  // function. staging is set only for the duration of the call. The result is the extraction's
  // stop value, which Unpack treats as a stop when it is 1.
  return [&context](std::string_view name, std::string_view file, std::string_view root,
                    std::string_view query, int& engineError, FileStaging* staging) {
    context.staging = staging;
    const int stopped =
        BulkFileDeContainerizeWithProgress(context, name, file, root, query, &engineError);
    context.staging = nullptr;
    return stopped;
  };
}

ContainerUpdates::ContainerUpdates(QNLHTTP& http, QNLDisk& disk, Ui& ui, DownloadPrompt& prompt,
                                   UpdateSession& session, ExtractContainer extract,
                                   FinishRelease finish)
    : http_(http),
      disk_(disk),
      ui_(ui),
      prompt_(prompt),
      session_(session),
      extract_(std::move(extract)),
      finish_(std::move(finish)) {}

ContainerUpdates::~ContainerUpdates() = default;

bool ContainerUpdates::FetchServerFile(std::string_view folder, std::string_view localPath) {
  prompt_.RefreshWindow();
  // The local path is split at its last backslash into a directory and a file name. The upper-case
  // extension chooses the chunk size, and the name chooses the body limit.
  const std::string local = RTrim(localPath);
  const size_t slash = local.rfind('\\');
  const std::string localDir =
      slash == std::string::npos ? std::string() : local.substr(0, slash + 1);
  const std::string fileName = slash == std::string::npos ? local : local.substr(slash + 1);
  const size_t dot = fileName.rfind('.');
  const std::string extension =
      dot == std::string::npos ? std::string() : Upper(fileName.substr(dot));
  const std::string serverFolder = LTrim(folder);

  Registry& reg = disk_.GetRegistry();
  RegValue existing;
  // VERSION is written with the default only when it is absent. The installer version falls back
  // to another value when the first write fails.
  if (!reg.Read(Hive::CurrentUser, kToolsKey, "VERSION", existing))
    reg.WriteString(Hive::CurrentUser, kToolsKey, "VERSION", kDefaultVersion);
  if (!reg.WriteString(Hive::CurrentUser, kToolsKey, "ZOVINSTALLERVER", kInstallerVersion))
    reg.WriteString(Hive::CurrentUser, kToolsKey, "ZOVINSTALLERVER", kFallbackInstallerVersion);

  // http_ is shared with FetchRange and the check requests, so its headers and settings are
  // rebuilt for every fetch.
  http_.ClearHeaders();
  http_.SetTimeout(kTimeout);
  http_.BuildFileHeaders(fileName, serverFolder);
  http_.SetChunkSize(extension == ".TXT" || extension == ".ZIP" ? kSmallChunk : kLargeChunk);
  http_.SetBodyLimit(FetchLimit(fileName));
  http_.SetDisplayErrors(true);
  http_.SetUnattended(true);

  ui_.SetWaitCursor(true);
  prompt_.ShowPrompt("Downloading Requested File... ", true);
  Config& config = http_.GetConfig();
  const std::string base = config.ServerUrl();
  const bool ok = http_.Download(base, RTrim(serverFolder) + fileName, localDir);
  if (ok) prompt_.SetPromptText("Requested File Downloaded OK.");
  // Every failed fetch is named with its reason where the user looks: the status log, and
  // standard error or the install log of an unattended run.
  if (!ok) {
    // The leading slashes are dropped so that the logged address joins cleanly:
    // "/v28c91/zovversionc91.txt" is logged as "v28c91/zovversionc91.txt" after the base.
    std::string path = RTrim(serverFolder) + fileName;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    ReportRefusal(FetchFailureLine(http_, base + path));
    if (!config.ServerUrlSet()) ReportRefusal(NoServerSetLine(base));
  }
  ui_.SetWaitCursor(false);
  prompt_.RefreshWindow();
  return ok;
}

int64_t ContainerUpdates::FetchLimit(std::string_view fileName) const {
  Config& config = http_.GetConfig();
  // A container may be no longer than the configured limit, and no longer than its signed length
  // when the verifier knows one.
  if (IEndsWith(fileName, ".qzo")) {
    int64_t limit = config.ContainerLimit();
    const int64_t signedLength = verifier_ != nullptr ? verifier_->SignedLength(fileName) : -1;
    if (signedLength > 0) limit = std::min(limit, signedLength);
    return limit;
  }
  if (IEndsWith(fileName, ".qzo.map")) {
    // No more than the list names, and never more than a client takes.
    int64_t limit = ContainerMap::kMapLimit;
    // The listed-map key is the container's name: "zovsetupc91_1.qzo.map" without its last four
    // characters, in lower case, is "zovsetupc91_1.qzo".
    auto listed = session_.listedMaps.find(Lower(fileName.substr(0, fileName.size() - 4)));
    if (listed != session_.listedMaps.end() && listed->second.length > 0)
      limit = std::min(limit, listed->second.length);
    return limit;
  }
  if (IEndsWith(fileName, ".sig")) return kSignatureLimit;
  // The release version lists get their own limit; every other side file gets the configured one.
  for (const ReleaseFiles& r : kReleases)
    if (IEquals(fileName, r.versionList)) return kVersionListLimit;
  return config.SideFileLimit();
}

bool ContainerUpdates::CheckContainerUpdates(std::string_view releaseCode) {
  const std::string release = Lower(Trim(releaseCode));
  const ReleaseFiles* files = FindReleaseFiles(release);
  if (files == nullptr) return false;
  const std::string root = disk_.FindClarionRoot(release);
  const std::string containerDir = root + "accessory\\qnl\\";
  if (!disk_.PathExists(root)) disk_.CreateDirectoryPath(root);
  if (!disk_.PathExists(containerDir)) disk_.CreateDirectoryPath(containerDir);
  prompt_.RefreshWindow();

  // Whatever an interrupted install left in the root is settled before this list is read.
  Recover(root);
  const std::string listPath = containerDir + std::string(files->versionList);
  // The old list is removed first, so a failed fetch cannot leave a stale list that the PathExists
  // test would accept.
  disk_.RemoveFile(listPath);

  if (!FetchServerFile(files->listFolder, listPath) || !disk_.PathExists(listPath) ||
      !SignedListHolds(*files, listPath)) {
    ui_.Message("Failed to connect to installation server!|Please repeat this step.",
                "Remote Connection Failed!", MsgIcon::Information, MsgButtons::Ok);
    return false;
  }

  Profile& profile = disk_.GetPlatform().profile;
  // A container counts as changed when its copy on disk differs from the list, and also when
  // the last install did not put that copy in place (it was stopped, or failed): the files in
  // the root are what counts, not the containers beside them.
  InstalledRecord installed;
  const bool recorded = ReadInstalled(disk_.GetPlatform().files, root, installed);
  std::string changed;
  std::map<std::string, int32_t> listed;
  std::map<std::string, UpdateSession::ListedMap> maps;
  int count = 0;
  for (int n = 1; n <= kContainers; ++n) {
    const std::string name = ContainerName(release, n);
    // local is the CRC of the copy on disk. The list's key is the name without ".qzo", so
    // "zovsetupc91_1.qzo" is read as "zovsetupc91_1".
    const int32_t local = static_cast<int32_t>(disk_.FileCrc(containerDir + name));
    const std::string key = name.substr(0, name.size() - 4);
    const int32_t server = ListedNumber(profile.Read("DEFAULT", key, "0", listPath));
    listed[Lower(name)] = server;
    // The map of the container, when the publisher wrote one.
    UpdateSession::ListedMap map;
    // A map counts only when the list gives both a 64-character digest and a positive length that
    // parses completely under "<key>.map" and "<key>.mapsize". Otherwise the container is fetched
    // whole.
    map.digest = Lower(Trim(profile.Read("DEFAULT", key + ".map", "", listPath)));
    const std::string mapSize = Trim(profile.Read("DEFAULT", key + ".mapsize", "", listPath));
    auto [end, ec] = std::from_chars(mapSize.data(), mapSize.data() + mapSize.size(), map.length);
    if (map.digest.size() == 64 && ec == std::errc() && end == mapSize.data() + mapSize.size() &&
        map.length > 0)
      maps[Lower(name)] = map;
    // Without an install record, the copy on disk counts as in place. With one, a container the
    // record does not name counts as 0. For example, with local 1234, server 1234 and a recorded
    // 999, the container counts as changed.
    int32_t inPlace = local;
    if (recorded) {
      auto it = installed.containers.find(Lower(name));
      inPlace = it == installed.containers.end() ? 0 : it->second;
    }
    if (local != server || inPlace != server) {
      ++count;
      changed += name + "|";
    }
  }
  if (changed.empty()) changed = kNoneChanged;
  session_.changedContainers = Cut(changed, UpdateSession::kChangedLimit);
  // listed is moved into the session, so a copy is kept for the record written to the root below.
  const std::map<std::string, int32_t> listed_copy = listed;
  session_.listedChecksums = std::move(listed);
  session_.listedMaps = std::move(maps);

  // The version goes into the registry, INI files and messages: printable characters only.
  std::string version;
  // Control characters and DEL are dropped. The result is right-trimmed and cut to 19 characters,
  // and an empty version becomes kBlankVersion.
  for (char c : profile.Read("DEFAULT", "ZOVVERSION", kDefaultVersion, listPath))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) version.push_back(c);
  version = Cut(RTrim(version), 19);
  if (version.empty()) version = kBlankVersion;
  // The version is recorded (template INI and registry) by the install that puts all of it in
  // place; until then the root holds the version recorded before.
  session_.listedRelease = release;
  session_.listedVersion = version;
  // Kept in the root too: a STEP 3 of a later run records the version when it puts all of it in
  // place.
  {
    InstalledRecord list;
    list.release = release;
    list.version = version;
    list.containers = listed_copy;
    // Later runs read this record back with ReadListed in ContainersWhole and Conclude, when this
    // session has no list of that release.
    WriteListed(disk_.GetPlatform().files, root, list);
  }
  // SignedListHolds reads this value as the lowest version it accepts from the next list.
  if (verifier_ != nullptr && verifier_->Enabled())
    disk_.GetRegistry().WriteString(Hive::CurrentUser, kToolsKeyVersion, kListVersionValue,
                                    version);

  ui_.Message("Number of Containers Requiring Update = (" + std::to_string(count) + ")|" +
                  session_.changedContainers,
              "Containers Changed Since Last Update", MsgIcon::Information, MsgButtons::Ok);
  disk_.RemoveFile(listPath);
  return true;
}

void ContainerUpdates::Cancelled(std::string_view release) {
  prompt_.SetPromptText(Upper(release) + " Installation Cancelled!");
  ui_.SetWaitCursor(false);
}

bool ContainerUpdates::FetchContainer(std::string_view name, std::string_view target,
                                      std::string_view folder) {
  // The container arrives under its side name and replaces the copy on disk only once it is
  // whole and checked: a fetch that fails leaves the previous copy, and one that stops leaves
  // its bytes for the next fetch of the same list to go on from.
  Files& files = disk_.GetPlatform().files;
  // When the list does not name the container, the wanted checksum is 0.
  auto listed = session_.listedChecksums.find(Lower(name));
  PartNote wanted;
  wanted.version = session_.listedVersion;
  wanted.checksum = listed == session_.listedChecksums.end() ? 0 : listed->second;
  // A whole fetch that stopped goes on from its bytes; otherwise the previous copy may give
  // most of the new one.
  PartNote kept;
  // A rebuild is tried only when there are no kept bytes of this version and checksum to resume
  // from. When the rebuild fails, the code falls through to a whole fetch.
  if (PartialDownload::ResumePoint(files, target, wanted, kept) == 0 &&
      RebuildContainer(name, target, folder))
    return true;
  // The partial fetch is told which version and checksum its kept bytes must belong to.
  http_.SetPartialFetch(wanted);
  const std::string part = PartialDownload::PartName(target);
  if (!FetchServerFile(folder, target) || !disk_.PathExists(part)) {
    // The note is forgotten only when no side-name bytes exist to resume from.
    if (!files.Exists(part)) PartialDownload::Forget(files, target);
    return false;
  }
  // The fetched copy must be the one the version list named; a damaged or substituted file is
  // never unpacked.
  const int32_t actual = static_cast<int32_t>(disk_.FileCrc(part));
  // Rename comes last, so the copy on disk is replaced only after the CRC and signature checks
  // pass and after the old copy has been linked under its previous name.
  if (listed == session_.listedChecksums.end() || listed->second != actual ||
      !SignedContainerHolds(name, part) || !KeepPrevious(target) || !files.Rename(part, target)) {
    PartialDownload::Forget(files, target);
    return false;
  }
  files.Delete(PartialDownload::NoteName(target));
  return true;
}

bool ContainerUpdates::RebuildContainer(std::string_view name, std::string_view target,
                                        std::string_view folder) {
  // A rebuild needs a table and a crypto port, a listed map and checksum, and a previous copy at
  // the target.
  if (rebuildTable_ == nullptr || rebuildCrypto_ == nullptr) return false;
  Files& files = disk_.GetPlatform().files;
  auto listedMap = session_.listedMaps.find(Lower(name));
  auto listed = session_.listedChecksums.find(Lower(name));
  if (listedMap == session_.listedMaps.end() || listed == session_.listedChecksums.end() ||
      !files.Exists(target))
    return false;
  const std::string mapPath = ContainerMap::MapName(target);
  const std::string rebuilt = std::string(target) + ".rebuild";
  int64_t mapBytes = 0;  // what fetching the map cost, once it arrived
  // giveUp removes the map and the partial rebuild and reports why. Its false return makes
  // FetchContainer fetch the container whole.
  auto giveUp = [&](const std::string& why) {
    if (files.Exists(mapPath)) files.Delete(mapPath);
    if (files.Exists(rebuilt)) files.Delete(rebuilt);
    ReportRebuild(std::string(name) + " fetched whole: " + why +
                  (mapBytes > 0 ? " (map " + std::to_string(mapBytes) + " bytes)" : ""));
    return false;
  };

  ContainerMap map;
  if (std::string why; !FetchMap(name, target, folder, map, mapBytes, why)) return giveUp(why);

  prompt_.ShowPrompt("Rebuilding Container " + std::string(name), true);
  prompt_.RefreshWindow();
  const std::string fileName = std::string(name);
  bool checked = false;
  // The previous copy first, then the release's other containers on disk: a folder whose files
  // moved to another container is found there.
  std::vector<std::string> previous{std::string(target)};
  // The directory is everything up to and including the last backslash. Without a backslash, rfind
  // gives npos and adding 1 makes it 0, so the directory is empty.
  const std::string dir = std::string(target).substr(0, std::string(target).rfind('\\') + 1);
  for (int n = 1; n <= kContainers && !session_.listedRelease.empty(); ++n) {
    const std::string other = dir + ContainerName(session_.listedRelease, n);
    if (!IEquals(other, target) && files.Exists(other)) previous.push_back(other);
    // The copies this install replaced so far still hold what moved away from them.
    if (files.Exists(PreviousName(other))) previous.push_back(PreviousName(other));
  }
  ContainerRebuild rebuild(files, *rebuildTable_, *rebuildCrypto_);
  const bool ok = rebuild.Run(
      map, previous, rebuilt,
      [&](int64_t first, int64_t last, const std::function<bool(const char*, size_t)>& sink) {
        // The server is asked once whether the file may be fetched, as for a whole fetch.
        if (!checked) {
          http_.ClearHeaders();
          http_.BuildFileHeaders(fileName, LTrim(folder));
        }
        // The check request runs only before the first range. Later ranges go straight to
        // FetchRange, which rebuilds the headers itself.
        if (!checked && !http_.SendCheckRequest(http_.GetConfig().ServerUrl(), "OKD$",
                                                RTrim(LTrim(folder)) + fileName, 0))
          return false;
        checked = true;
        return FetchRange(folder, fileName, map.fileLength, first, last, sink);
      });
  if (!ok) return giveUp(rebuild.Reason());
  // The same checks as a fetched copy: the list's checksum, and the signed digest and length.
  if (listed->second != static_cast<int32_t>(disk_.FileCrc(rebuilt)) ||
      !SignedContainerHolds(name, rebuilt))
    return giveUp("the rebuilt copy is not the published one");
  // The old copy is linked before the rename, so containers fetched later in this install can
  // still find records in it.
  if (!KeepPrevious(target) || !files.Rename(rebuilt, target))
    return giveUp("the rebuilt copy cannot be put in place");
  PartialDownload::Forget(files, target);
  const RebuildFigures& f = rebuild.Figures();
  ReportRebuild(std::string(name) +
                " rebuilt from the previous copy: " + std::to_string(f.recordsReused) + " of " +
                std::to_string(f.records) + " records found on disk, " + std::to_string(f.fetched) +
                " of " + std::to_string(map.fileLength) + " bytes fetched in " +
                std::to_string(f.ranges) + (f.ranges == 1 ? " range" : " ranges") + ", map " +
                std::to_string(listedMap->second.length) + " bytes");
  return true;
}

bool ContainerUpdates::FetchMap(std::string_view name, std::string_view target,
                                std::string_view folder, ContainerMap& map, int64_t& mapBytes,
                                std::string& why) {
  Files& files = disk_.GetPlatform().files;
  auto listedMap = session_.listedMaps.find(Lower(name));
  if (listedMap == session_.listedMaps.end() || rebuildCrypto_ == nullptr) {
    why = "the version list names no map for it";
    return false;
  }
  const std::string mapPath = ContainerMap::MapName(target);
  // The map must be the one the list names, byte for byte.
  disk_.RemoveFile(mapPath);
  std::string bytes;
  if (!FetchServerFile(folder, mapPath) || !files.ReadAll(mapPath, bytes)) {
    why = "its map did not arrive";
    return false;
  }
  // The map is used only in memory, and its file is deleted as soon as it has been read.
  files.Delete(mapPath);
  mapBytes = static_cast<int64_t>(bytes.size());
  std::unique_ptr<Sha256Stream> hash = rebuildCrypto_->NewSha256();
  Sha256Digest digest{};
  std::string hex;
  // When hashing fails, hex stays empty and cannot equal the listed 64-character digest, so the
  // map is refused.
  if (hash && hash->Update(bytes) && hash->Final(digest)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (uint8_t b : digest) {
      hex.push_back(kDigits[b >> 4]);
      hex.push_back(kDigits[b & 15]);
    }
  }
  // Both the exact length and the lower-case hex digest must match what the list named.
  if (static_cast<int64_t>(bytes.size()) != listedMap->second.length ||
      hex != listedMap->second.digest) {
    why = "its map is not the one the version list names";
    return false;
  }
  if (!map.Decode(bytes, why)) return false;
  // The raw bytes may reach kMapLimit, so they are freed once they are decoded.
  bytes.clear();
  bytes.shrink_to_fit();
  const int64_t signedLength = verifier_ != nullptr ? verifier_->SignedLength(name) : -1;
  // The map's file length must be positive, within the container limit, and equal to the signed
  // length when the verifier knows one.
  if (map.fileLength <= 0 || map.fileLength > http_.GetConfig().ContainerLimit() ||
      (signedLength > 0 && map.fileLength != signedLength)) {
    why = "its map names a container of another length";
    return false;
  }

  return true;
}

bool ContainerUpdates::FetchRecords(std::string_view name, std::string_view out,
                                    const std::function<std::vector<size_t>(ContainerTable&)>& pick,
                                    RebuildFigures& figures, std::string& why) {
  figures = {};
  // The release comes from this session's update check, so FetchRecords works only after one has
  // run.
  const ReleaseFiles* release = FindReleaseFiles(session_.listedRelease);
  if (release == nullptr || rebuildTable_ == nullptr) {
    why = "no version list was read";
    return false;
  }
  const std::string folder(release->containerFolder);
  ContainerMap map;
  int64_t mapBytes = 0;
  // The map arrives under its own name, beside the copy.
  const std::string beside = std::string(out).substr(0, std::string(out).rfind('\\') + 1);
  if (!FetchMap(name, beside + std::string(name), folder, map, mapBytes, why)) return false;
  ContainerRebuild rebuild(disk_.GetPlatform().files, *rebuildTable_, *rebuildCrypto_);
  if (!rebuild.Skeleton(map, out)) {
    why = rebuild.Reason();
    return false;
  }
  // pick sees the skeleton as an open table and returns map indexes. If the table does not open,
  // wanted stays empty.
  rebuildTable_->SetName(out);
  std::vector<size_t> wanted;
  if (rebuildTable_->Open()) {
    wanted = pick(*rebuildTable_);
    rebuildTable_->Close();
  }
  const std::string fileName(name);
  bool checked = false;
  // With nothing wanted, the call succeeds without fetching anything.
  const bool ok =
      wanted.empty() ||
      rebuild.Fill(
          map, wanted, out,
          [&](int64_t first, int64_t last, const std::function<bool(const char*, size_t)>& sink) {
            if (!checked) {
              http_.ClearHeaders();
              http_.BuildFileHeaders(fileName, LTrim(folder));
              if (!http_.SendCheckRequest(http_.GetConfig().ServerUrl(), "OKD$",
                                          RTrim(LTrim(folder)) + fileName, 0))
                return false;
              checked = true;
            }
            return FetchRange(folder, fileName, map.fileLength, first, last, sink);
          });
  figures = rebuild.Figures();
  // The map's own bytes count as fetched.
  figures.fetched += mapBytes;
  if (!ok) why = rebuild.Reason();
  return ok;
}

bool ContainerUpdates::FetchRange(std::string_view folder, std::string_view name, int64_t total,
                                  int64_t first, int64_t last,
                                  const std::function<bool(const char*, size_t)>& sink) {
  const std::string serverFolder = LTrim(folder);
  http_.ClearHeaders();
  http_.BuildFileHeaders(name, serverFolder);
  http_.SetTimeout(kTimeout);
  // The range goes first, so that no cut of the header lines can drop it.
  const std::string headers = "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) +
                              "\r\n" + http_.HeaderLines();
  const std::string url =
      RTrim(http_.GetConfig().ServerUrl()) + RTrim(serverFolder) + std::string(name);
  bool ok = http_.OpenUrl(url, headers) && http_.UrlHandle() != nullptr;
  InternetRequest* reply = http_.UrlHandle();
  // Exactly the part asked for, of a file of the map's length, as it is stored: a server that
  // answers with the whole file, or with anything else, does not answer ranges.
  int64_t from = -1, to = -1, whole = -1;
  std::string encoding;
  // The reply is accepted only as status 206 with a Content-Range of exactly first to last over
  // the map's total, a Content-Length equal to the range, and no Content-Encoding. For example,
  // for bytes 1000 to 1999 of a 50000-byte file, the length must be 1000. A length that does not
  // parse reads as 0 and fails.
  ok = ok && http_.LastStatusCode() == 206 &&
       PartialDownload::ParseContentRange(http_.QueryHeader(reply, "Content-Range:"), from, to,
                                          whole) &&
       from == first && to == last && whole == total &&
       std::strtoll(http_.QueryInfo(reply, QNLHTTP::kQueryContentLength).c_str(), nullptr, 10) ==
           last - first + 1 &&
       RTrim(http_.QueryHeader(reply, "Content-Encoding:")).empty();
  std::vector<char> buffer(static_cast<size_t>(kLargeChunk));
  int64_t got = 0;
  // Reading stops at the first empty read. Any byte past the range, or a refusal from the sink,
  // ends the loop with failure.
  while (ok) {
    size_t n = 0;
    if (!reply->Read(buffer.data(), buffer.size(), n)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<int64_t>(n);
    ok = got <= last - first + 1 && sink(buffer.data(), n);
  }
  // The connection is closed on every path, and success needs exactly last - first + 1 bytes.
  http_.CloseAll();
  return ok && got == last - first + 1;
}

bool ContainerUpdates::KeepPrevious(std::string_view target) {
  Files& files = disk_.GetPlatform().files;
  const std::string kept = PreviousName(target);
  // Fails only when an old kept link cannot be removed. The result of Link is not checked, so the
  // call succeeds even when nothing could be kept.
  if (files.Exists(kept) && !files.Delete(kept)) return false;
  // Without hard links nothing is kept: the records are then fetched, not copied.
  if (files.Exists(target)) files.Link(target, kept);
  return true;
}

void ContainerUpdates::ForgetPrevious(std::string_view containerDir, std::string_view release) {
  Files& files = disk_.GetPlatform().files;
  // The kept links of every container number of the release are removed, whichever ones were made.
  for (int n = 1; n <= kContainers; ++n) {
    const std::string kept = PreviousName(std::string(containerDir) + ContainerName(release, n));
    if (files.Exists(kept)) files.Delete(kept);
  }
}

void ContainerUpdates::ReportRebuild(const std::string& line) {
  http_.LogStatus(line);
  if (rebuildReport_) rebuildReport_(line);
}

bool ContainerUpdates::SignedListHolds(const ReleaseFiles& files, std::string_view listPath) {
  signatureRefusal_.clear();
  // Without a verifier, or with no key enabled, any list is accepted.
  if (verifier_ == nullptr) return true;
  verifier_->SetPublicKey(http_.GetConfig().ReleasePublicKey());
  if (!verifier_->Enabled()) return true;
  // The detached signature lies beside the list on the server and is fetched the same way.
  const std::string signaturePath = ReleaseListVerifier::SignatureName(listPath);
  // The signature file is removed before and after the fetch, so a stale one is never read.
  disk_.RemoveFile(signaturePath);
  Files& fs = disk_.GetPlatform().files;
  std::string list, signature;
  // If the list cannot be read, ok stays false. The signature is fetched only after the list has
  // been read.
  bool ok = fs.ReadAll(listPath, list);
  if (ok && FetchServerFile(files.listFolder, signaturePath)) fs.ReadAll(signaturePath, signature);
  disk_.RemoveFile(signaturePath);
  // The toolkit version of the last accepted list (before there was one, the one installed):
  // an older signed list is a replay.
  RegValue recorded;
  // The replay floor is the version of the last list accepted, or the installed ZOVVERSION when no
  // list has been accepted yet.
  if (!disk_.GetRegistry().Read(Hive::CurrentUser, kToolsKeyVersion, kListVersionValue, recorded))
    disk_.GetRegistry().Read(Hive::CurrentUser, kToolsKeyVersion, "ZOVVERSION", recorded);
  ok = ok && verifier_->CheckList(files.code, list, signature,
                                  recorded.IsString() ? recorded.Text() : std::string());
  if (ok) return true;
  signatureRefusal_ =
      verifier_->Reason().empty() ? "the version list cannot be read" : verifier_->Reason();
  ReportRefusal("Version list refused: " + signatureRefusal_);
  // A refused list is deleted, so no later step can read it.
  disk_.RemoveFile(listPath);
  return false;
}

void ContainerUpdates::ReportRefusal(const std::string& line) {
  http_.LogStatus(line);
  // Without a refusal callback, the line goes to standard error.
  if (refusalReport_)
    refusalReport_(line);
  else
    std::cerr << line << '\n';
}

bool ContainerUpdates::SignedContainerHolds(std::string_view name, std::string_view target) {
  signatureRefusal_.clear();
  // Without a verifier, every container is accepted.
  if (verifier_ == nullptr || verifier_->CheckContainer(name, disk_.GetPlatform().files, target))
    return true;
  signatureRefusal_ = verifier_->Reason();
  ReportRefusal("Container refused: " + signatureRefusal_);
  return false;
}

bool ContainerUpdates::DownloadContainer(std::string_view name, std::string_view target,
                                         std::string_view folder) {
  // The prefetch stage also runs this step, on its own ContainerUpdates.
  prompt_.ShowPrompt("Downloading Container " + std::string(name), true);
  prompt_.RefreshWindow();
  disk_.SleepSeconds(1);
  prompt_.RefreshWindow();
  return FetchContainer(name, target, folder);
}

void ContainerUpdates::AdoptCheckedList(const ContainerUpdates& other) {
  // The stage never fetches the list itself, so its verifier takes the list this one checked.
  if (verifier_ != nullptr && other.verifier_ != nullptr)
    verifier_->AdoptCheckedList(*other.verifier_);
}

void ContainerUpdates::DownloadFailed(std::string_view release, std::string_view name) {
  ui_.Message("Failure on " + std::string(name), "Download failed.", MsgIcon::Information,
              MsgButtons::Ok);
  Cancelled(release);
  prompt_.RefreshWindow();
}

bool ContainerUpdates::InstallContainers(std::string_view releaseCode, bool download) {
  const std::string release = Lower(Trim(releaseCode));
  const ReleaseFiles* files = FindReleaseFiles(release);
  if (files == nullptr) return false;
  // A download install needs an update check first. When nothing changed, the check stores
  // kNoneChanged, so an empty value means no check has run.
  if (download && RTrim(session_.changedContainers).empty()) {
    ui_.Message("Please run STEP 1 and STEP 2 first!", "Click OK ", MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  const std::string root = disk_.FindClarionRoot(release);
  if (ui_.Message(std::string(files->question) + root, "Click OK or Cancel", MsgIcon::Question,
                  MsgButtons::OkCancel) != MsgAnswer::Ok)
    return false;
  const std::string containerDir = root + "accessory\\qnl\\";

  // One install into a root at a time; what an interrupted one left is settled first. Nothing
  // of this install replaces an old file before every container of it is unpacked.
  // Without a root there is nothing to keep state in; the extraction refuses the blank target.
  const bool rooted = !RTrim(root).empty();
  if (rooted && !disk_.PathExists(root)) disk_.CreateDirectoryPath(root);
  InstallTransaction install(disk_.GetPlatform(), root, release);
  // Without a root, no transaction begins, and install_ stays null for this install.
  if (rooted && !install.Begin()) {
    ui_.Message(install.ErrorText(),
                install.ErrorCode() == InstallTransaction::kErrBusy ? "Installation Under Way"
                                                                    : "Installation Failed",
                MsgIcon::Stop, MsgButtons::Ok);
    Cancelled(release);
    return false;
  }
  if (!install.Recovered().empty()) Notice(install.Recovered());
  // install_ points at the local transaction. forget is declared after it, so forget's destructor
  // clears the pointer before the transaction is destroyed.
  install_ = rooted ? &install : nullptr;
  // The install keeps its own record of the files it stages and commits.
  pause_ = std::make_unique<TouchPause>(touching_);
  // The previous copies of the containers this install replaces are kept (hard links) while
  // it fetches, so a record that moved to a container fetched later is still at hand.
  struct Forget {
    ContainerUpdates& self;
    std::string dir;
    std::string release;
    // Runs on every return from InstallContainers: it drops the install pointer and the pause, and
    // removes the kept links.
    ~Forget() {
      self.install_ = nullptr;
      self.pause_.reset();
      self.ForgetPrevious(dir, release);
    }
  } forget{*this, containerDir, release};

  queue_.clear();
  // The containers the last update check named, in container order.
  std::vector<InstallQueueEntry> fetch;
  if (download) {
    const std::string changed = Lower(session_.changedContainers);
    for (int n = 1; n <= kContainers; ++n) {
      const std::string name = ContainerName(release, n);
      // Names are matched as parts of the changed string. The ".qzo" suffix keeps
      // "zovsetupc91_1.qzo" from matching inside "zovsetupc91_11.qzo".
      if (changed.find(Lower(name)) != std::string::npos)
        fetch.push_back({name, containerDir + name, root});
    }
  }
  // With a prefetch stage, fetching and unpacking overlap, and the sequential path below is not
  // used.
  if (prefetch_ != nullptr && !fetch.empty())
    return InstallAhead(release, files->containerFolder, fetch);

  if (download) {
    size_t next = 0;
    for (int n = 1; n <= kContainers; ++n) {
      ui_.SetWaitCursor(true);
      // next walks the fetch list in step with n. Numbers the list does not name are skipped.
      if (next == fetch.size() || fetch[next].name != ContainerName(release, n)) continue;
      const InstallQueueEntry& entry = fetch[next++];
      // The first failed fetch ends the install before anything has been unpacked.
      if (!DownloadContainer(entry.name, entry.path, files->containerFolder)) {
        DownloadFailed(release, entry.name);
        return false;
      }
      queue_.push_back(entry);
      ui_.SetWaitCursor(false);
    }
    ui_.SetWaitCursor(false);
  }

  // When nothing was downloaded, or for a plain install, every container on disk is queued. After
  // a download step, the user must agree to install them again.
  if (queue_.empty()) {
    for (int n = 1; n <= kContainers; ++n) {
      const std::string name = ContainerName(release, n);
      queue_.push_back({name, containerDir + name, root});
    }
    if (download &&
        ui_.Message("No new containers were downloaded.|Do you wish to re-install from existing "
                    "containers?",
                    "Re-install From Existing?", MsgIcon::Question,
                    MsgButtons::YesNo) != MsgAnswer::Yes)
      return false;
  }

  // The containers on disk install one whole version or nothing: none may be missing, and
  // all are those of the version list or all those the root has installed.
  if (!ContainersWhole(release, root)) {
    if (install_ != nullptr) install_->Abandon();
    Cancelled(release);
    return false;
  }
  std::string incomplete;
  for (const InstallQueueEntry& entry : queue_) {
    // Unpack returns true only when the extraction was stopped, which cancels the whole install.
    if (Unpack(entry, incomplete)) {
      Cancelled(release);
      return false;
    }
  }
  return Conclude(release, incomplete);
}

bool ContainerUpdates::ContainersWhole(std::string_view release, const std::string& root) {
  InstalledRecord list, installed;
  // The reference checksums are this session's list for the same release, otherwise the list kept
  // in the root, otherwise none.
  if (session_.listedRelease == release) {
    list.containers = session_.listedChecksums;
  } else if (RTrim(root).empty() || !ReadListed(disk_.GetPlatform().files, root, list) ||
             list.release != release) {
    list.containers.clear();
  }
  const bool recorded = !RTrim(root).empty() &&
                        ReadInstalled(disk_.GetPlatform().files, root, installed) &&
                        !installed.containers.empty();
  std::string missing, mixed;
  bool asListed = !list.containers.empty(), asInstalled = recorded;
  for (const InstallQueueEntry& entry : queue_) {
    if (!disk_.PathExists(entry.path)) {
      missing += entry.name + "|";
      continue;
    }
    const int32_t copy = static_cast<int32_t>(disk_.FileCrc(entry.path));
    auto l = list.containers.find(Lower(entry.name));
    auto i = installed.containers.find(Lower(entry.name));
    // asListed holds when every present container matches the list, and asInstalled when every one
    // matches the install record.
    asListed = asListed && l != list.containers.end() && l->second == copy;
    asInstalled = asInstalled && i != installed.containers.end() && i->second == copy;
    mixed += entry.name + "|";
  }
  std::string text;
  // A missing container always refuses the install. Containers from mixed sources refuse it only
  // when some reference exists and neither reference matches every copy.
  if (!missing.empty())
    text = "These containers are missing:|" + missing;
  else if ((!list.containers.empty() || recorded) && !asListed && !asInstalled)
    text = "These containers are not all of one version:|" + mixed +
           "Please run STEP 2 and STEP 4 to fetch the current ones.";
  if (text.empty()) return true;
  ui_.Message(text + "|Nothing was installed; the toolkit in place is whole.",
              "Installation Incomplete!", MsgIcon::Exclamation, MsgButtons::Ok);
  prompt_.ShowPrompt(Upper(release) + " Installation Incomplete!", false);
  prompt_.RefreshPrompt();
  ui_.SetWaitCursor(false);
  return false;
}

bool ContainerUpdates::InstallAhead(std::string_view release, std::string_view folder,
                                    const std::vector<InstallQueueEntry>& fetch) {
  ContainerPrefetch& ahead = *prefetch_;
  ahead.Stage().AdoptCheckedList(*this);
  ui_.SetWaitCursor(true);
  ahead.Start(std::string(folder), fetch);
  std::string incomplete;
  for (size_t i = 0; i < fetch.size(); ++i) {
    // Wait blocks until entry i is in place or the stage has ended. The unpack of each entry
    // overlaps the fetch of the next.
    if (!ahead.Wait(i)) {
      // The containers before it are unpacked; nothing of this one is.
      ahead.Join();
      signatureRefusal_ = ahead.Stage().SignatureRefusal();
      DownloadFailed(release, fetch[i].name);
      return false;
    }
    queue_.push_back(fetch[i]);
    if (Unpack(queue_.back(), incomplete)) {
      // A stop interrupts the transfer under way and waits for the stage to end.
      ahead.Stop();
      Cancelled(release);
      return false;
    }
  }
  ahead.Join();
  return Conclude(release, incomplete);
}

bool ContainerUpdates::Unpack(const InstallQueueEntry& entry, std::string& incomplete) {
  ui_.SetWaitCursor(true);
  prompt_.ShowPrompt("Extracting Container " + entry.name, true);
  prompt_.RefreshPrompt();
  int engineError = 0;
  // A container that is not there is never counted as unpacked.
  const bool present = disk_.PathExists(entry.path);
  // The CRC is taken before extraction, so the install records the copy that was actually
  // unpacked.
  const int32_t copy = present ? static_cast<int32_t>(disk_.FileCrc(entry.path)) : 0;
  const int stopped =
      extract_ ? extract_(entry.name, entry.path, entry.root, "NAME *", engineError, install_) : 0;
  if (stopped == 1) return true;
  // A shortfall, or a container that is not there, marks the container incomplete. Otherwise the
  // transaction records its name and CRC.
  if (engineError == QNLDiskEx::kErrShortfall || !present)
    incomplete += entry.name + "|";
  else if (install_ != nullptr)
    install_->Unpacked(entry.name, copy);
  ui_.SetWaitCursor(false);
  return false;
}

void ContainerUpdates::Notice(const std::string& line) {
  prompt_.ShowPrompt(line, false);
  prompt_.RefreshPrompt();
  // Without a notice callback, the line goes to standard error.
  if (noticeReport_)
    noticeReport_(line);
  else
    std::cerr << line << '\n';
}

void ContainerUpdates::Recover(std::string_view root) {
  const std::string line = RecoverRoot(disk_.GetPlatform(), root);
  if (!line.empty()) Notice(line);
}

std::string ContainerUpdates::WaitForFilesInUse(InstallTransaction& install) {
  SettingsStore settings(disk_.GetRegistry());
  Config config(settings);
  // Only an unattended run waits on its own. An interactive run asks the user instead.
  const int waitSeconds = ui_.Unattended() ? config.InUseWait() : 0;
  constexpr int kPollMs = 500;
  for (int waited = 0;; waited += kPollMs) {
    const auto busy = install.FilesInUse();
    if (busy.empty()) return {};
    const std::string text = InstallTransaction::InUseText(busy);
    if (ui_.Unattended()) {
      // Nobody can close the programs here: they get a bounded time to let go. The pause is
      // real time, not the clock port's, which skips the pauses meant for the eye.
      if (waited >= waitSeconds * 1000) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    // OK polls again; any other answer returns the text and ends the install.
    if (ui_.Message(text + "|Close the programs that use them and click OK to try again, or "
                           "Cancel to stop the installation.",
                    "Files In Use", MsgIcon::Exclamation, MsgButtons::OkCancel) != MsgAnswer::Ok)
      return text;
  }
}

bool ContainerUpdates::Conclude(std::string_view release, const std::string& incomplete) {
  InstallTransaction* install = install_;
  auto incompleteEnd = [&](const std::string& text) {
    ui_.Message(text, "Installation Incomplete!", MsgIcon::Exclamation, MsgButtons::Ok);
    prompt_.ShowPrompt(Upper(release) + " Installation Incomplete!", false);
    prompt_.RefreshPrompt();
    ui_.SetWaitCursor(false);
    return false;
  };
  // Any incomplete container abandons the whole transaction, so no file of the new version
  // replaces an old one.
  if (!incomplete.empty()) {
    // Files of these containers were not written: nothing of the new version goes in place, so
    // the root keeps the whole previous toolkit, and nothing is announced or finished.
    std::string text = "Files of these containers could not be written:|" + incomplete;
    if (install != nullptr && !install->DiskFull().empty()) text += "|" + install->DiskFull();
    if (install != nullptr) install->Abandon();
    return incompleteEnd(text +
                         "|Nothing of the new version was installed; the previous toolkit is "
                         "whole. Please repeat this step.");
  }
  if (install != nullptr) {
    const std::string root = install->Root();
    // The version list of this run's update check, else the last one kept in the root.
    InstalledRecord list;
    // The version recorded is this session's list for the same release, otherwise the one kept in
    // the root. An empty version records nothing.
    if (session_.listedRelease == release) {
      list.version = session_.listedVersion;
      list.containers = session_.listedChecksums;
    } else if (!ReadListed(disk_.GetPlatform().files, root, list) || list.release != release) {
      list.version.clear();
    }
    if (!list.version.empty()) {
      const std::string ini =
          root + "accessory\\bin\\" + std::string(FindReleaseFiles(release)->templateIni);
      install->RecordVersionWhenWhole(
          list.version, list.containers,
          {{PlanStep::IniEntry, ini, kTemplateSection, "VERSION", list.version},
           {PlanStep::IniEntry, ini, kTemplateSection, "ZOVVERSION", list.version},
           {PlanStep::UserString, kToolsKeyVersion, "ZOVVERSION", list.version, {}}});
    }
    // Files in use are waited on before the commit. If they are still busy, the install is
    // abandoned.
    if (const std::string busy = WaitForFilesInUse(*install); !busy.empty()) {
      install->Abandon();
      return incompleteEnd(busy +
                           "|Nothing of the new version was installed; the previous toolkit is "
                           "whole. Please repeat this step.");
    }
    if (!install->Commit())
      return incompleteEnd(install->ErrorText() + "|Please repeat this step.");
    if (!install->Unrecorded().empty()) Notice(install->Unrecorded());
  }
  // The pause ends before finish_ runs.
  pause_.reset();

  prompt_.ShowPrompt("ZOV Clarion " + Upper(release) + " Installation Complete!", false);
  prompt_.RefreshPrompt();
  if (finish_) {
    // The finishing's registry changes are kept whole or not at all.
    Registry& reg = disk_.GetRegistry();
    // Each hive's changes are ended only if they began, so a hive whose BeginChanges failed is
    // left alone.
    const bool user = reg.BeginChanges(Hive::CurrentUser);
    const bool machine = reg.BeginChanges(Hive::LocalMachine);
    finish_(release);
    if (machine) reg.EndChanges(Hive::LocalMachine, true);
    if (user) reg.EndChanges(Hive::CurrentUser, true);
    if (install != nullptr) install->MarkFinished(true);
  }
  ui_.SetWaitCursor(false);
  return true;
}

bool ContainerUpdates::HoldRoot(RootLock& lock, std::string_view root, std::string_view caption) {
  if (!lock.Acquire()) {
    // A busy lock names the holder when it is known. Any other failure names the state folder and
    // the error.
    ui_.Message(
        lock.Busy()
            ? "Another installation into " + std::string(root) + " is under way" +
                  (lock.HolderText().empty() ? std::string()
                                             : " (process " + lock.HolderText() + ")") +
                  ".|Please wait until it has finished, then repeat this step."
            : "The install cannot keep its state in " + StateFolder(root) + ": " + lock.ErrorText(),
        caption, MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  bool unsettled = false;
  // Recovery runs under the lock. unsettled refuses the operation even when the recovery printed
  // its notice.
  const std::string said = RecoverRoot(disk_.GetPlatform(), root, true, &unsettled);
  if (!said.empty()) Notice(said);
  // Nothing starts over an unfinished plan or a state that cannot be trusted.
  if (unsettled) {
    ui_.Message(said, caption, MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  return true;
}

namespace {

// "Clarion 11" from "c11".
std::string ReleaseTitle(std::string_view release) {
  const ReleaseFiles* files = FindReleaseFiles(release);
  if (files == nullptr) return Upper(release);
  const std::string q(files->question);
  // For example, "Download ZOV Containers for Clarion 10 to directory?|" gives "Clarion 10". An
  // unknown release, or a question without both markers, gives the upper-case code.
  const size_t from = q.find("Clarion"), to = q.find(" to directory");
  return from == std::string::npos || to == std::string::npos ? Upper(release)
                                                              : q.substr(from, to - from);
}

}  // namespace

bool ContainerUpdates::Rollback(std::string_view releaseCode) {
  const std::string release = Lower(Trim(releaseCode));
  const ReleaseFiles* files = FindReleaseFiles(release);
  if (files == nullptr) return false;
  const std::string root = disk_.FindClarionRoot(release);
  Platform& platform = disk_.GetPlatform();
  // The lock object is created first, but HoldRoot acquires it only after the root has been
  // checked.
  RootLock lock(platform.files, root);
  if (RTrim(root).empty() || !disk_.PathExists(root)) {
    ui_.Message("No IDE root is registered for " + ReleaseTitle(release) + ".", "Rollback Failed",
                MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  if (!HoldRoot(lock, root, "Rollback Failed")) return false;
  CommitPlan plan;
  std::string error;
  std::vector<std::string> kept;
  if (!PlanRollback(platform, root, plan, error, &kept)) {
    ui_.Message(error, "Rollback Failed", MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  const std::string version = plan.record.version;
  if (ui_.Message("Put back the previous ZOV toolkit" +
                      (version.empty() ? std::string() : " (version " + version + ")") + " for " +
                      ReleaseTitle(release) + " in directory?|" + root,
                  "Click OK or Cancel", MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
    return false;
  // The version it records again is the one it had; with none, the settings name none.
  {
    // The plan also records the version it puts back in the template INI and in the registry.
    const std::string ini = "accessory\\bin\\" + std::string(files->templateIni);
    plan.steps.push_back({PlanStep::IniEntry, ini, kTemplateSection, "VERSION", version});
    plan.steps.push_back({PlanStep::IniEntry, ini, kTemplateSection, "ZOVVERSION", version});
    // With no version, the registry entry is written through a Value step instead of a user
    // string.
    if (!version.empty())
      plan.steps.push_back({PlanStep::UserString, kToolsKeyVersion, "ZOVVERSION", version, {}});
    else
      plan.steps.push_back({PlanStep::Value, "0", kToolsKeyVersion, "ZOVVERSION", "-"});
  }
  if (!ExecutePlan(platform, root, plan, error)) {
    ui_.Message("The previous toolkit cannot be put back: " + error +
                    "|The next start of the setup finishes it.",
                "Rollback Failed", MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  prompt_.ShowPrompt(Upper(release) + " Rollback Complete!", false);
  std::string text = "The previous ZOV toolkit" +
                     (version.empty() ? std::string() : " (version " + version + ")") +
                     " is back in place in " + root + ".";
  if (!kept.empty()) {
    text += "|These files were changed or made since the last install and are kept:";
    for (const std::string& k : kept) text += "|" + k;
  }
  ui_.Message(text, "Rollback Complete", MsgIcon::Information, MsgButtons::Ok);
  return true;
}

bool ContainerUpdates::Uninstall(std::string_view releaseCode) {
  const std::string release = Lower(Trim(releaseCode));
  if (FindReleaseFiles(release) == nullptr) return false;
  const std::string root = disk_.FindClarionRoot(release);
  Platform& platform = disk_.GetPlatform();
  if (RTrim(root).empty() || !disk_.PathExists(root)) {
    ui_.Message("No IDE root is registered for " + ReleaseTitle(release) + ".", "Uninstall Failed",
                MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  std::vector<std::string> kept;
  CommitPlan plan;
  std::string error;
  {
    // The lock is held only within this block, so it is released before the closing messages are
    // shown.
    RootLock lock(platform.files, root);
    if (!HoldRoot(lock, root, "Uninstall Failed")) return false;
    if (!PlanUninstall(platform, root, plan, kept, error)) {
      ui_.Message(error, "Uninstall Failed", MsgIcon::Stop, MsgButtons::Ok);
      return false;
    }
    if (ui_.Message(
            "Remove the ZOV toolkit for " + ReleaseTitle(release) + " from directory?|" + root,
            "Click OK or Cancel", MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
      return false;
    if (!ExecutePlan(platform, root, plan, error)) {
      ui_.Message(
          "The toolkit cannot be removed: " + error + "|The next start of the setup finishes it.",
          "Uninstall Failed", MsgIcon::Stop, MsgButtons::Ok);
      return false;
    }
  }
  std::string text = "The ZOV toolkit was removed from " + root + ".";
  if (!kept.empty()) {
    text += "|These files were changed since they were installed and are kept:";
    for (const std::string& k : kept) text += "|" + k;
  }
  prompt_.ShowPrompt(Upper(release) + " Uninstall Complete!", false);
  ui_.Message(text, "Uninstall Complete", MsgIcon::Information, MsgButtons::Ok);
  return true;
}

}  // namespace zov
