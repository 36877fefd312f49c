#pragma once
// The update check and install loop of one IDE release, and the fetch of one named file from the
// install server with the status prompt of the window that runs them.
//
// Entry points (one object per window or per run of a program; it keeps nothing but its parts):
//   ContainerUpdates::FetchServerFile(folder, localPath)   one file into a local Windows path
//   ContainerUpdates::CheckContainerUpdates(release)       STEP 2: version list against the disk
//   ContainerUpdates::InstallContainers(release, download) STEP 3 (false) or STEP 4 (true)
// The release code is "c91", "c10", "c11" or "c111" (any case, blanks trimmed). The list of
// changed containers that STEP 2 leaves for STEP 4 lives in an UpdateSession that the caller
// keeps for one run: the command-menu window in the desktop program, the process in a
// command-line program.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/qnl_http.h"
#include "net/release_list_verifier.h"
#include "platform/container_table.h"
#include "platform/crypto.h"
#include "platform/platform.h"
#include "platform/window_host.h"
#include "util/qnl_disk.h"

namespace zov {

struct ExtractionContext;
struct ContainerMap;
struct RebuildFigures;
class ContainerPrefetch;
class FileStaging;
class InstallTransaction;
class TouchingPlatform;
class TouchPause;

// The files and texts of one release on the install server and under the IDE root.
struct ReleaseFiles {
  std::string_view code;             // "c11"
  std::string_view versionList;      // "zovversionc11.txt"
  std::string_view listFolder;       // "/v28c11/"
  std::string_view containerFolder;  // "updatesc11new/"
  std::string_view templateIni;      // "qnl11tpl.ini", in the root's "accessory\bin\"
  std::string_view question;         // "Download ZOV Containers for Clarion 11 to directory?|"
};

// The row of a lower-case release code, or nullptr.
const ReleaseFiles* FindReleaseFiles(std::string_view code);
// "zovsetup" + release + "_" + n + ".qzo".
std::string ContainerName(std::string_view release, int n);

// The status prompt "?DOWNLOADPROMPT" of the window that runs the operations.
class DownloadPrompt {
 public:
  virtual ~DownloadPrompt() = default;
  // Makes the prompt visible with the text; `coloured` gives it the background RGB(205, 92, 92)
  // and white text, otherwise its colours stay as they are.
  virtual void ShowPrompt(std::string_view text, bool coloured) = 0;
  // Changes the text only.
  virtual void SetPromptText(std::string_view text) = 0;
  virtual void RefreshPrompt() = 0;
  // Redraws the whole window.
  virtual void RefreshWindow() = 0;
};

// What one run keeps between the operations.
struct UpdateSession {
  static constexpr size_t kChangedLimit = 254;
  // Names of the changed containers, each followed by "|"; "No Containers Changed!|" when none
  // changed; blank before the first update check of the run.
  std::string changedContainers;
  // The checksum the last version list gave for each container it was asked about (lower-case
  // name with ".qzo"), so that a fetched container can be checked against it.
  std::map<std::string, int32_t> listedChecksums;
  // The release and toolkit version of that list: the version is recorded once an install has
  // put every container of it in place.
  std::string listedRelease;
  std::string listedVersion;
  // The map the list names for each container (lower-case name with ".qzo"): the SHA-256 of
  // the map file in hex and its length.
  struct ListedMap {
    std::string digest;
    int64_t length = 0;
  };
  std::map<std::string, ListedMap> listedMaps;
};

// One record of the install queue.
struct InstallQueueEntry {
  std::string name;  // container name, up to 24 characters
  std::string path;  // full local path of the container
  std::string root;  // IDE root
};

// Unpacks one container into the root; 1 when the user stopped the installation, else 0.
// `engineError` receives the error number the extraction ended with (0 when none). The files
// wait in `staging` for the install's commit.
using ExtractContainer =
    std::function<int(std::string_view name, std::string_view file, std::string_view root,
                      std::string_view query, int& engineError, FileStaging* staging)>;
// Finishes an installation of the release.
using FinishRelease = std::function<bool(std::string_view release)>;

// The extraction window of the program, run modally on the context's desktop.
ExtractContainer WindowExtraction(ExtractionContext& context);

class ContainerUpdates {
 public:
  // Takes the root's lock and settles what an interrupted operation left; false (with the
  // message shown) when another program holds it, or an unfinished plan or a damaged state
  // file stays.
  bool HoldRoot(class RootLock& lock, std::string_view root, std::string_view caption);
  static constexpr const char* kToolsKey = "SOFTWARE\\ZOVToolsAll\\";
  static constexpr const char* kToolsKeyVersion = "Software\\ZOVToolsAll\\";
  static constexpr const char* kDefaultVersion = "28A.00.00";
  static constexpr const char* kBlankVersion = "28A.00";
  static constexpr const char* kInstallerVersion = "V28.24";
  static constexpr const char* kFallbackInstallerVersion = "V28.00";
  static constexpr int kTimeout = 5500;
  static constexpr int kSmallChunk = 262144;
  static constexpr int kLargeChunk = 524288;
  static constexpr const char* kNoneChanged = "No Containers Changed!|";
  static constexpr const char* kTemplateSection = "ZOV (ZOVARI)";
  // The toolkit version of the last signed version list accepted, kept apart from the version
  // installed: an older signed list is a replay even before its version is installed.
  static constexpr const char* kListVersionValue = "LastListVersion";
  static constexpr int kContainers = 6;
  // Bounds of the fetched files that no publisher needs to change: a version list is a few
  // hundred bytes, its signature under a hundred.
  static constexpr int64_t kVersionListLimit = int64_t{1} << 20;
  static constexpr int64_t kSignatureLimit = int64_t{64} << 10;

  ContainerUpdates(QNLHTTP& http, QNLDisk& disk, Ui& ui, DownloadPrompt& prompt,
                   UpdateSession& session, ExtractContainer extract, FinishRelease finish);
  ~ContainerUpdates();

  // Fetches folder + file name of `localPath` from the install server into the folder of
  // `localPath`. True when the transfer succeeded.
  bool FetchServerFile(std::string_view folder, std::string_view localPath);
  // False when the version list could not be fetched.
  bool CheckContainerUpdates(std::string_view release);
  // False when the user stopped it or a fetch or an extraction failed.
  bool InstallContainers(std::string_view release, bool download);
  // Puts back the toolkit that the last install into the release's root replaced, in one step.
  // False when none is kept, the user declined, or it could not be done.
  bool Rollback(std::string_view release);
  // Removes what the toolkit's installs put into the release's root and elsewhere, from their
  // record; files changed since they were installed stay and are named.
  bool Uninstall(std::string_view release);

  // The platform whose changes go to the root's touch log; its noting rests while an install
  // stages and commits its own files.
  void SetTouching(TouchingPlatform* touching) { touching_ = touching; }

  // One container of STEP 4: prompt, the old copy removed, fetched from the container folder
  // into `target` and checked against the version list. False when it did not arrive or was
  // refused (a refused copy is removed).
  bool DownloadContainer(std::string_view name, std::string_view target, std::string_view folder);
  // With a table reader and a crypto object of its thread, a changed container whose previous
  // copy is on disk is rebuilt from that copy's unchanged records and a few ranges of the
  // published file (after the map the list names); anything amiss ends in a fetch of the whole
  // container, as without them.
  void SetRebuildParts(ContainerTable* table, Crypto* crypto) {
    rebuildTable_ = table;
    rebuildCrypto_ = crypto;
  }
  // Receives one line per container rebuilt (bytes fetched, ranges) or rebuild given up
  // (why); without one the line goes to the status log only.
  void SetRebuildReport(std::function<void(const std::string&)> report) {
    rebuildReport_ = std::move(report);
  }
  // With a prefetch stage, STEP 4 unpacks container n while the stage fetches container n + 1;
  // the order of prompts and messages stays that of the containers. Without one (the desktop
  // program) every container is fetched before the first is unpacked.
  void SetPrefetch(ContainerPrefetch* prefetch) { prefetch_ = prefetch; }
  // Takes the checked version list of the update check of `other` (a stage's ContainerUpdates
  // takes the one of the road it serves).
  void AdoptCheckedList(const ContainerUpdates& other);

  // For a repair: writes to `out` the published container `name` (of the version list the last
  // update check read, after the map it names) with only the records `pick` chooses fetched,
  // by a few ranges, each checked against the map's digest; the data of the others stays
  // zeros. `pick` gets the copy's table open and returns indexes of records in ZST:ID order.
  // False with `why` when the list names no map, the map is not the listed one, or the server
  // does not send the ranges; `figures` counts what was fetched (the map included).
  bool FetchRecords(std::string_view name, std::string_view out,
                    const std::function<std::vector<size_t>(ContainerTable&)>& pick,
                    RebuildFigures& figures, std::string& why);

  // The queue of the last InstallContainers.
  const std::vector<InstallQueueEntry>& Queue() const { return queue_; }
  UpdateSession& Session() { return session_; }

  // Checks version lists and containers against the publisher's signature when the settings
  // name a release public key; it keeps the checked list from STEP 2 for STEP 4. Without one
  // (or with the setting blank) nothing is checked.
  void SetReleaseVerifier(ReleaseListVerifier* verifier) { verifier_ = verifier; }
  // Why the last version list or container was refused by that check; empty when none was.
  const std::string& SignatureRefusal() const { return signatureRefusal_; }
  // Receives each such refusal as one line (as in the status log); without one the line goes
  // to standard error, where an unattended run shows it.
  void SetRefusalReport(std::function<void(const std::string&)> report) {
    refusalReport_ = std::move(report);
  }
  // Receives the line that tells of an interrupted install finished or undone (also shown on
  // the status prompt); without one it goes to standard error.
  void SetNoticeReport(std::function<void(const std::string&)> report) {
    noticeReport_ = std::move(report);
  }

 private:
  // The most bytes the file of that name may have: the version lists and their signatures
  // fixed, side files and containers from the settings, a container no more than its signed
  // length.
  int64_t FetchLimit(std::string_view fileName) const;
  bool SignedListHolds(const ReleaseFiles& files, std::string_view listPath);
  bool SignedContainerHolds(std::string_view name, std::string_view target);
  void ReportRefusal(const std::string& line);

  bool FetchContainer(std::string_view name, std::string_view target, std::string_view folder);
  // The rebuild of a changed container from its previous copy; false (the previous copy and
  // the side names as before) when it could not be done.
  bool RebuildContainer(std::string_view name, std::string_view target, std::string_view folder);
  // Bytes first..last of folder + name into `sink` by one "Range" request.
  bool FetchRange(std::string_view folder, std::string_view name, int64_t total, int64_t first,
                  int64_t last, const std::function<bool(const char*, size_t)>& sink);
  void ReportRebuild(const std::string& line);
  // The map the version list names for container `name`, fetched beside `target` and checked
  // against the list (digest, length, the signed length); false with `why`.
  bool FetchMap(std::string_view name, std::string_view target, std::string_view folder,
                ContainerMap& map, int64_t& mapBytes, std::string& why);
  static std::string PreviousName(std::string_view container) {
    return std::string(container) + ".previous";
  }
  // Keeps the copy at `target` under its previous name before a new copy replaces it.
  bool KeepPrevious(std::string_view target);
  void ForgetPrevious(std::string_view containerDir, std::string_view release);
  void Cancelled(std::string_view release);
  void DownloadFailed(std::string_view release, std::string_view name);
  // STEP 4 with the prefetch stage: fetching and unpacking side by side.
  bool InstallAhead(std::string_view release, std::string_view folder,
                    const std::vector<InstallQueueEntry>& fetch);
  // Unpacks one queued container into the install; true when the user stopped the
  // installation. A container whose files were not all written is added to `incomplete`.
  bool Unpack(const InstallQueueEntry& entry, std::string& incomplete);
  // The end of the install loop once every container was unpacked: the commit, then the
  // finishing.
  bool Conclude(std::string_view release, const std::string& incomplete);
  // Before the commit: while another program holds a file the install must replace, the user
  // is asked to close it and try again (OK) or to stop (Cancel); unattended, the install waits
  // up to the InUseWait setting. Empty once nothing is held, else the message naming the files.
  std::string WaitForFilesInUse(InstallTransaction& install);
  // False (and says which) when a container of the queue is missing, or the copies on disk
  // are neither all those of the version list nor all those the root has installed.
  bool ContainersWhole(std::string_view release, const std::string& root);
  // Finishes or undoes what an interrupted install left in the root, and tells of it.
  void Recover(std::string_view root);
  void Notice(const std::string& line);

  QNLHTTP& http_;
  QNLDisk& disk_;
  Ui& ui_;
  DownloadPrompt& prompt_;
  UpdateSession& session_;
  ExtractContainer extract_;
  FinishRelease finish_;
  std::vector<InstallQueueEntry> queue_;
  ReleaseListVerifier* verifier_ = nullptr;
  ContainerPrefetch* prefetch_ = nullptr;
  ContainerTable* rebuildTable_ = nullptr;
  Crypto* rebuildCrypto_ = nullptr;
  std::function<void(const std::string&)> rebuildReport_;
  std::string signatureRefusal_;
  std::function<void(const std::string&)> refusalReport_;
  std::function<void(const std::string&)> noticeReport_;
  InstallTransaction* install_ = nullptr;  // the install under way
  TouchingPlatform* touching_ = nullptr;
  std::unique_ptr<TouchPause> pause_;  // while an install stages and commits
};

}  // namespace zov
