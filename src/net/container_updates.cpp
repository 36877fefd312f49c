#include "net/container_updates.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <limits>

#include "containers/extraction_window.h"
#include "containers/qnl_disk_ex.h"
#include "net/container_prefetch.h"
#include "util/text.h"

namespace zov {

namespace {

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
  for (const ReleaseFiles& r : kReleases)
    if (r.code == code) return &r;
  return nullptr;
}

std::string ContainerName(std::string_view release, int n) {
  return Cut("zovsetup" + std::string(release) + "_" + std::to_string(n) + ".qzo", 24);
}

ExtractContainer WindowExtraction(ExtractionContext& context) {
  return [&context](std::string_view name, std::string_view file, std::string_view root,
                    std::string_view query, int& engineError) {
    return BulkFileDeContainerizeWithProgress(context, name, file, root, query, &engineError);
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

bool ContainerUpdates::FetchServerFile(std::string_view folder, std::string_view localPath) {
  prompt_.RefreshWindow();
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
  if (!reg.Read(Hive::CurrentUser, kToolsKey, "VERSION", existing))
    reg.WriteString(Hive::CurrentUser, kToolsKey, "VERSION", kDefaultVersion);
  if (!reg.WriteString(Hive::CurrentUser, kToolsKey, "ZOVINSTALLERVER", kInstallerVersion))
    reg.WriteString(Hive::CurrentUser, kToolsKey, "ZOVINSTALLERVER", kFallbackInstallerVersion);

  http_.ClearHeaders();
  http_.SetTimeout(kTimeout);
  http_.BuildFileHeaders(fileName, serverFolder);
  http_.SetChunkSize(extension == ".TXT" || extension == ".ZIP" ? kSmallChunk : kLargeChunk);
  http_.SetBodyLimit(FetchLimit(fileName));
  http_.SetDisplayErrors(true);
  http_.SetUnattended(true);

  ui_.SetWaitCursor(true);
  prompt_.ShowPrompt("Downloading Requested File... ", true);
  const bool ok =
      http_.Download(http_.GetConfig().ServerUrl(), RTrim(serverFolder) + fileName, localDir);
  if (ok) prompt_.SetPromptText("Requested File Downloaded OK.");
  // A reply past its bound is named where an unattended run shows it.
  if (!ok && http_.ErrorCode() == QNLHTTP::kErrTooLong) ReportRefusal(http_.ErrorText());
  ui_.SetWaitCursor(false);
  prompt_.RefreshWindow();
  return ok;
}

int64_t ContainerUpdates::FetchLimit(std::string_view fileName) const {
  Config& config = http_.GetConfig();
  if (IEndsWith(fileName, ".qzo")) {
    int64_t limit = config.ContainerLimit();
    const int64_t signedLength = verifier_ != nullptr ? verifier_->SignedLength(fileName) : -1;
    if (signedLength > 0) limit = std::min(limit, signedLength);
    return limit;
  }
  if (IEndsWith(fileName, ".sig")) return kSignatureLimit;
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

  const std::string templateIni = root + "accessory\\bin\\" + std::string(files->templateIni);
  const std::string listPath = containerDir + std::string(files->versionList);
  disk_.RemoveFile(listPath);

  if (!FetchServerFile(files->listFolder, listPath) || !disk_.PathExists(listPath) ||
      !SignedListHolds(*files, listPath)) {
    ui_.Message("Failed to connect to installation server!|Please repeat this step.",
                "Remote Connection Failed!", MsgIcon::Information, MsgButtons::Ok);
    return false;
  }

  Profile& profile = disk_.GetPlatform().profile;
  std::string changed;
  std::map<std::string, int32_t> listed;
  int count = 0;
  for (int n = 1; n <= kContainers; ++n) {
    const std::string name = ContainerName(release, n);
    const int32_t local = static_cast<int32_t>(disk_.FileCrc(containerDir + name));
    const std::string key = name.substr(0, name.size() - 4);
    const int32_t server = ListedNumber(profile.Read("DEFAULT", key, "0", listPath));
    listed[Lower(name)] = server;
    if (local != server) {
      ++count;
      changed += name + "|";
    }
  }
  if (changed.empty()) changed = kNoneChanged;
  session_.changedContainers = Cut(changed, UpdateSession::kChangedLimit);
  session_.listedChecksums = std::move(listed);

  std::string version =
      Cut(RTrim(profile.Read("DEFAULT", "ZOVVERSION", kDefaultVersion, listPath)), 19);
  if (version.empty()) version = kBlankVersion;
  profile.Write(kTemplateSection, "VERSION", version, templateIni);
  profile.Write(kTemplateSection, "ZOVVERSION", version, templateIni);
  disk_.GetRegistry().WriteString(Hive::CurrentUser, kToolsKeyVersion, "ZOVVERSION", version);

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
  if (!FetchServerFile(folder, target) || !disk_.PathExists(target)) return false;
  // The fetched copy must be the one the version list named; a damaged or substituted file is
  // never unpacked.
  auto listed = session_.listedChecksums.find(Lower(name));
  const int32_t actual = static_cast<int32_t>(disk_.FileCrc(target));
  if (listed == session_.listedChecksums.end() || listed->second != actual ||
      !SignedContainerHolds(name, target)) {
    disk_.RemoveFile(target);
    return false;
  }
  return true;
}

bool ContainerUpdates::SignedListHolds(const ReleaseFiles& files, std::string_view listPath) {
  signatureRefusal_.clear();
  if (verifier_ == nullptr) return true;
  verifier_->SetPublicKey(http_.GetConfig().ReleasePublicKey());
  if (!verifier_->Enabled()) return true;
  // The detached signature lies beside the list on the server and is fetched the same way.
  const std::string signaturePath = ReleaseListVerifier::SignatureName(listPath);
  disk_.RemoveFile(signaturePath);
  Files& fs = disk_.GetPlatform().files;
  std::string list, signature;
  bool ok = fs.ReadAll(listPath, list);
  if (ok && FetchServerFile(files.listFolder, signaturePath)) fs.ReadAll(signaturePath, signature);
  disk_.RemoveFile(signaturePath);
  // The toolkit version recorded by the last accepted list: an older signed list is a replay.
  RegValue recorded;
  disk_.GetRegistry().Read(Hive::CurrentUser, kToolsKeyVersion, "ZOVVERSION", recorded);
  ok = ok && verifier_->CheckList(files.code, list, signature,
                                  recorded.IsString() ? recorded.Text() : std::string());
  if (ok) return true;
  signatureRefusal_ =
      verifier_->Reason().empty() ? "the version list cannot be read" : verifier_->Reason();
  ReportRefusal("Version list refused: " + signatureRefusal_);
  disk_.RemoveFile(listPath);
  return false;
}

void ContainerUpdates::ReportRefusal(const std::string& line) {
  http_.LogStatus(line);
  if (refusalReport_)
    refusalReport_(line);
  else
    std::cerr << line << '\n';
}

bool ContainerUpdates::SignedContainerHolds(std::string_view name, std::string_view target) {
  signatureRefusal_.clear();
  if (verifier_ == nullptr || verifier_->CheckContainer(name, disk_.GetPlatform().files, target))
    return true;
  signatureRefusal_ = verifier_->Reason();
  ReportRefusal("Container refused: " + signatureRefusal_);
  return false;
}

bool ContainerUpdates::DownloadContainer(std::string_view name, std::string_view target,
                                         std::string_view folder) {
  prompt_.ShowPrompt("Downloading Container " + std::string(name), true);
  prompt_.RefreshWindow();
  if (disk_.PathExists(target)) disk_.RemoveFile(target);
  disk_.SleepSeconds(1);
  prompt_.RefreshWindow();
  return FetchContainer(name, target, folder);
}

void ContainerUpdates::AdoptCheckedList(const ContainerUpdates& other) {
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
  if (download && RTrim(session_.changedContainers).empty()) {
    ui_.Message("Please run STEP 1 and STEP 2 first!", "Click OK ", MsgIcon::Stop, MsgButtons::Ok);
    return false;
  }
  const std::string root = disk_.FindClarionRoot(release);
  if (ui_.Message(std::string(files->question) + root, "Click OK or Cancel", MsgIcon::Question,
                  MsgButtons::OkCancel) != MsgAnswer::Ok)
    return false;
  const std::string containerDir = root + "accessory\\qnl\\";

  queue_.clear();
  // The containers the last update check named, in container order.
  std::vector<InstallQueueEntry> fetch;
  if (download) {
    const std::string changed = Lower(session_.changedContainers);
    for (int n = 1; n <= kContainers; ++n) {
      const std::string name = ContainerName(release, n);
      if (changed.find(Lower(name)) != std::string::npos)
        fetch.push_back({name, containerDir + name, root});
    }
  }
  if (prefetch_ != nullptr && !fetch.empty())
    return InstallAhead(release, files->containerFolder, fetch);

  if (download) {
    size_t next = 0;
    for (int n = 1; n <= kContainers; ++n) {
      ui_.SetWaitCursor(true);
      if (next == fetch.size() || fetch[next].name != ContainerName(release, n)) continue;
      const InstallQueueEntry& entry = fetch[next++];
      if (!DownloadContainer(entry.name, entry.path, files->containerFolder)) {
        DownloadFailed(release, entry.name);
        return false;
      }
      queue_.push_back(entry);
      ui_.SetWaitCursor(false);
    }
    ui_.SetWaitCursor(false);
  }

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

  std::string incomplete;
  for (const InstallQueueEntry& entry : queue_) {
    if (Unpack(entry, incomplete)) {
      Cancelled(release);
      return false;
    }
  }
  return Conclude(release, incomplete);
}

bool ContainerUpdates::InstallAhead(std::string_view release, std::string_view folder,
                                    const std::vector<InstallQueueEntry>& fetch) {
  ContainerPrefetch& ahead = *prefetch_;
  ahead.Stage().AdoptCheckedList(*this);
  ui_.SetWaitCursor(true);
  ahead.Start(std::string(folder), fetch);
  std::string incomplete;
  for (size_t i = 0; i < fetch.size(); ++i) {
    if (!ahead.Wait(i)) {
      // The containers before it are unpacked; nothing of this one is.
      ahead.Join();
      signatureRefusal_ = ahead.Stage().SignatureRefusal();
      DownloadFailed(release, fetch[i].name);
      return false;
    }
    queue_.push_back(fetch[i]);
    if (Unpack(queue_.back(), incomplete)) {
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
  const int stopped =
      extract_ ? extract_(entry.name, entry.path, entry.root, "NAME *", engineError) : 0;
  if (stopped == 1) return true;
  if (engineError == QNLDiskEx::kErrShortfall) incomplete += entry.name + "|";
  ui_.SetWaitCursor(false);
  return false;
}

bool ContainerUpdates::Conclude(std::string_view release, const std::string& incomplete) {
  if (!incomplete.empty()) {
    // Files of these containers were not written: the toolkit is not complete, so it is neither
    // announced as installed nor finished.
    ui_.Message("Files of these containers could not be written:|" + incomplete +
                    "|The installation is incomplete. Please repeat this step.",
                "Installation Incomplete!", MsgIcon::Exclamation, MsgButtons::Ok);
    prompt_.ShowPrompt(Upper(release) + " Installation Incomplete!", false);
    prompt_.RefreshPrompt();
    ui_.SetWaitCursor(false);
    return false;
  }

  prompt_.ShowPrompt("ZOV Clarion " + Upper(release) + " Installation Complete!", false);
  prompt_.RefreshPrompt();
  if (finish_) finish_(release);
  ui_.SetWaitCursor(false);
  return true;
}

}  // namespace zov
