#pragma once
// The test drives of the Windows test platform: paths on drive c: or d: are taken to folders
// of the test's temporary folder before they reach the real files adapter, and paths the
// adapter gives back inside those folders are shown on their drive again. Windows keeps one
// set of drive letters for all programs of a user (and Wine one per prefix), so several test
// programs side by side cannot each have their own d:; this keeps every program's drives its
// own. Everything else (full paths, long paths, attributes, renames) is the adapter's.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/shell.h"

namespace zov::test {

class DriveMap {
 public:
  // `root` is a full Windows path; drive x: becomes root\x for each letter of `letters`.
  DriveMap(std::string root, std::string letters);
  // The path the system is given (a path of another drive, or one already inside the root,
  // as it is).
  std::string ToSystem(std::string_view path, std::string_view current) const;
  // A path from the system as the test's drives show it.
  std::string FromSystem(std::string_view path) const;
  // Every path inside the root in a text (an error message) as the test's drives show it.
  std::string TextFromSystem(std::string_view text) const;

 private:
  // The length of the root folder of the drive that holds `path`, 0 when none does.
  size_t DriveRootLength(std::string_view path, char& letter) const;
  std::string root_;
  std::string letters_;
};

class DriveMapFiles : public Files {
 public:
  DriveMapFiles(Files& inner, std::shared_ptr<const DriveMap> map);
  DriveMapFiles(std::unique_ptr<Files> owned, std::shared_ptr<const DriveMap> map);

  std::unique_ptr<Files> ForAnotherThread() override;
  bool ToHost(std::string_view path, std::string& host) override;
  std::string ToWindows(std::string_view hostPath) override;
  std::string Canonical(std::string_view path) override;
  bool Exists(std::string_view path) override;
  bool IsDirectory(std::string_view path) override;
  bool GetAttributes(std::string_view path, uint32_t& attributes) override;
  bool SetAttributes(std::string_view path, uint32_t attributes) override;
  bool Delete(std::string_view path) override;
  bool CreateDirectory(std::string_view path) override;
  bool RemoveDirectory(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  bool GetSize(std::string_view path, int64_t& size) override;
  bool GetModified(std::string_view path, FileTime& modified) override;
  bool SetModified(std::string_view path, const FileTime& modified) override;
  std::vector<DirEntry> List(std::string_view directory) override;
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::unique_ptr<File> CreateTemporary(std::string_view directory, std::string& path) override;
  int RemoveStaleTemporaries(std::string_view directory) override;
  bool Link(std::string_view existing, std::string_view link) override;
  bool SyncFileSystem(std::string_view path) override;
  std::string FileSystemOf(std::string_view path) override;
  std::unique_ptr<File> OpenExclusive(std::string_view path) override;
  bool ReadAll(std::string_view path, std::string& data) override;
  bool WriteAll(std::string_view path, std::string_view data) override;
  bool FreeSpace(std::string_view path, int64_t& bytes) override;
  std::vector<FileInUse> FilesInUse(const std::vector<std::string>& paths) override;
  bool MakePrivate(std::string_view folder) override;
  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(std::string_view path) override;
  std::string ProgramPath() override;

  // The path the system is given.
  std::string Sys(std::string_view path);
  const DriveMap& Map() const { return *map_; }

 private:
  // The outcome of a call of the adapter, with its error as the test's drives show it.
  bool Pass(bool ok);
  template <typename T>
  T PassValue(T value) {
    Pass(inner_.ErrorCode() == 0);
    return value;
  }

  std::unique_ptr<Files> owned_;
  Files& inner_;
  std::shared_ptr<const DriveMap> map_;
};

// INI files on the test's drives.
class DriveMapProfile : public Profile {
 public:
  DriveMapProfile(Profile& inner, DriveMapFiles& files) : inner_(inner), files_(files) {}
  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::string_view file) override;
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::string_view file) override;

 private:
  Profile& inner_;
  DriveMapFiles& files_;
};

// "Open", special folders and the program search on the test's drives.
class DriveMapShell : public Shell {
 public:
  DriveMapShell(Shell& inner, DriveMapFiles& files) : inner_(inner), files_(files) {}
  intptr_t Open(std::string_view file, std::string_view parameters, std::string_view directory,
                ShowMode mode) override;
  std::string SpecialFolder(int csidl) override;
  std::string SearchPath(std::string_view program) override;

 private:
  Shell& inner_;
  DriveMapFiles& files_;
};

}  // namespace zov::test
