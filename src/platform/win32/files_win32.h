#pragma once
// The file system on Windows behind the Files port: the wide-character Win32 functions on the
// real drives. Paths are Windows paths already; relative ones are taken against a current
// directory kept here (the process's own is never changed), and long ones go to the system in
// the "\\?\" form. Letter case and drive letters are the file system's own business.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/files.h"

namespace zov {

class FilesWin32 : public Files {
 public:
  FilesWin32();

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
  bool ReadAll(std::string_view path, std::string& data) override;
  bool WriteAll(std::string_view path, std::string_view data) override;
  bool Link(std::string_view existing, std::string_view link) override;
  bool SyncFileSystem(std::string_view path) override;
  std::string FileSystemOf(std::string_view path) override;
  std::unique_ptr<File> OpenExclusive(std::string_view path) override;
  bool FreeSpace(std::string_view path, int64_t& bytes) override;
  // A file is in use when it cannot be opened for writing and deleting with every kind of
  // sharing allowed (a program holds it without sharing, or runs it); the Restart Manager
  // names the programs that hold it (files_in_use_win32.cpp).
  std::vector<FileInUse> FilesInUse(const std::vector<std::string>& paths) override;

  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(std::string_view path) override;
  std::string ProgramPath() override;

  // Records the Windows error of the last failed call on `path`; always false.
  bool FailLast(std::string_view path);
  bool Fail(int code, const std::string& text);

  // What every FilesWin32 made from the same one shares.
  struct Shared {
    std::mutex mutex;
    std::string current;  // without a trailing backslash, except for a drive's root
    // Files written since the last SyncFileSystem, for the flush that a volume flush (which
    // needs an administrator) cannot do.
    std::set<std::wstring> unsynced;
  };

 private:
  explicit FilesWin32(std::shared_ptr<Shared> shared);
  // The full path (current directory applied, "." and ".." gone), empty when it has no form.
  std::string Full(std::string_view path);
  // The full path as the wide functions take it.
  std::wstring Sys(std::string_view path);

  std::shared_ptr<Shared> shared_;
};

}  // namespace zov
