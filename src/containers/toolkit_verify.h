#pragma once
// The installed toolkit against what its installs recorded, and the repair of what differs.
//
//   ToolkitVerify verify(platform, root);
//   verify.Run();                      // false: nothing could be verified (Reason says why)
//   for (auto& f : verify.Findings()) ...
//   ToolkitRepair repair(platform, root, release);
//   repair.Run(verify, force, source);  // one install transaction
//
// The files come from the install record (each with its checksum and, where it was taken, its
// SHA-256); the registry values, INI entries, search-path elements and shortcuts from the
// root's touch log, which notes what our programs' last writes left. A file that is missing, a
// value or INI entry that differs, an element gone from the search path are put back by a
// repair, and a shortcut of the finishing that is gone is made again by it (SetupSteps); a file
// or shortcut that differs is the user's: it is named and stays unless the repair is forced,
// and then it is kept beside its place ("NAME.user"). Extra files in the toolkit's own folders
// are named and never touched.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "containers/install_transaction.h"
#include "platform/error_state.h"
#include "platform/platform.h"

namespace zov {

struct VerifyFinding {
  enum Kind {
    MissingFile,  // a recorded file is gone
    ChangedFile,  // a recorded file holds other bytes
    ExtraFile,    // a file no install recorded in a folder the toolkit made
    Value,        // a registry value differs from what our last write left
    IniEntry,     // an INI entry differs from what our last write left
    PathElement,  // an element the toolkit added to the search path is gone
    Shortcut,     // a shortcut file is gone or differs from what the finishing left
    Unfinished,   // the finishing of the last install has not run
  };
  Kind kind = MissingFile;
  // A path below the root (files), "HKCU\key\name" (values), "file [section] key" (INI), the
  // element, or the shortcut's full path.
  std::string subject;
  // Files: the recorded CRC-32 (8 hex digits) and SHA-256 (empty when not recorded), and what
  // was found (empty when missing). Values and INI entries: their texts.
  std::string expected, found;
  std::string expectedSha256, foundSha256;
  bool repairable = false;  // a repair puts it back (a changed file: only when forced)
  PlanStep step;            // values and INI entries: the step that puts it back

  // "missing", "changed", "extra", "value", "ini", "path", "shortcut", "unfinished".
  const char* KindName() const;
  // One line for people.
  std::string Text() const;
  // One JSON object on one line.
  std::string Json() const;
};

class ToolkitVerify {
 public:
  ToolkitVerify(Platform& platform, std::string root);
  // Compares the root with its record and touch log. False when nothing is recorded there or a
  // state file cannot be trusted (Reason says which); the findings are then empty.
  bool Run();
  const std::vector<VerifyFinding>& Findings() const { return findings_; }
  const InstalledRecord& Record() const { return record_; }
  const std::string& Root() const { return root_; }
  const std::string& Reason() const { return reason_; }
  // Bytes read to checksum the files.
  int64_t BytesRead() const { return bytesRead_; }

  // The CRC-32 (the toolkit's checksum) and SHA-256 of a file, read in blocks; false when it
  // cannot be read.
  static bool Digest(Files& files, const std::string& path, uint32_t& crc, std::string& sha256,
                     int64_t* size = nullptr);

 private:
  void CheckFiles();
  void CheckExtras();
  void CheckTouched();
  bool UserCopy(const std::string& rel) const;

  Platform& platform_;
  std::string root_;
  InstalledRecord record_;
  std::vector<VerifyFinding> findings_;
  // Full path -> every "size|seconds|nanos" our programs' writes left it in.
  std::map<std::string, std::set<std::string>, ILess> rewritten_;
  std::string reason_;
  int64_t bytesRead_ = 0;
};

// Brings the content of recorded files for a repair: stages into `staging`, as an extraction
// does, each file of `wanted` (path below the root -> recorded checksum) and returns those it
// could not bring (with `why`).
using RepairSource = std::function<std::vector<std::string>(
    const std::map<std::string, uint32_t, ILess>& wanted, FileStaging& staging, std::string& why)>;

class ToolkitRepair : public ErrorState {
 public:
  ToolkitRepair(Platform& platform, std::string root, std::string release);
  // Puts back what the findings name, in one install transaction: the files from `source`
  // (a changed one only with `force`, the user's copy kept beside it), the values, INI entries
  // and search-path elements. Nothing is changed when a file cannot be brought or the commit
  // fails. The user's files kept (not forced) are in Kept(), those moved aside in MovedAside().
  bool Run(const std::vector<VerifyFinding>& findings, bool force, const RepairSource& source);
  const std::vector<std::string>& Kept() const { return kept_; }
  const std::vector<std::string>& MovedAside() const { return moved_; }
  const std::vector<std::string>& Repaired() const { return repaired_; }
  // The line of an interrupted operation that Begin finished or undid (empty when none).
  const std::string& Recovered() const { return recovered_; }

 private:
  Platform& platform_;
  std::string root_, release_;
  std::vector<std::string> kept_, moved_, repaired_;
  std::string recovered_;
};

// The text of a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace zov
