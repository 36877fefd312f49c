#pragma once
// The install log of the unattended program (--log FILE, appended): one line per file written or
// found current, registry value and INI entry written, batch written and program started,
// shortcut and message, each with its result. The recording ports wrap the platform's, so every
// step is logged without a line of logging in the steps themselves.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/ordered_output.h"
#include "app/console/stop_point.h"
#include "containers/record_pipeline.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace zov::console {

// Records of an extraction may be written on several threads at once; the lines each record
// causes are held (RecordScope) and written when its report comes, so the log keeps the
// records' order.
class InstallLog : public RecordScope {
 public:
  InstallLog() = default;
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Appends to the host file; false when it cannot be opened.
  bool Open(const std::string& hostPath);
  bool IsOpen() const { return file_ != nullptr; }
  // Lines go through the program's ordered output (held with the rest while a stage runs ahead).
  void SetOutput(OrderedOutput* output) { output_ = output; }
  // "2026-12-13 02:10:11 WHAT: DETAIL -> RESULT"; nothing when no log is open.
  void Line(std::string_view what, std::string_view detail, std::string_view result = {});

  // Files written during the current record of an extraction (the log's way to tell a written
  // file from one that was current).
  void NoteWritten(const std::string& windowsPath);
  bool TakeWritten(const std::string& windowsPath);

  void Enter(int64_t record) override;
  void Leave() override;
  void Deliver(int64_t record) override;
  // Writes the lines still held (records written but never reported: a run that was stopped).
  void ReleaseHeld();
  // Called before every change the recording ports pass on (the tests' stop point).
  void BeforeChange() { stop_.BeforeChange(); }

 private:
  void Write(const std::string& line);
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  OrderedOutput* output_ = nullptr;
  std::set<std::string> written_;
  std::map<int64_t, std::vector<std::string>> held_;
  StopPoint stop_;
};

// "ok", or "failed (CODE: TEXT)".
std::string Result(bool ok, int code, std::string_view text);

class RecordingRegistry : public Registry {
 public:
  RecordingRegistry(Registry& inner, InstallLog& log) : inner_(inner), log_(log) {}
  bool Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) override;
  bool Write(Hive hive, std::string_view key, std::string_view name,
             const RegValue& value) override;
  bool CreateKey(Hive hive, std::string_view key) override;
  bool KeyExists(Hive hive, std::string_view key) override;
  bool DeleteValue(Hive hive, std::string_view key, std::string_view name) override;
  bool DeleteKey(Hive hive, std::string_view key) override;
  std::vector<std::string> SubKeys(Hive hive, std::string_view key) override;
  std::vector<RegNamedValue> Values(Hive hive, std::string_view key) override;
  bool BeginChanges(Hive hive) override { return inner_.BeginChanges(hive); }
  bool EndChanges(Hive hive, bool keep) override { return inner_.EndChanges(hive, keep); }

 private:
  bool Done(bool ok);
  Registry& inner_;
  InstallLog& log_;
};

class RecordingProfile : public Profile {
 public:
  RecordingProfile(Profile& inner, InstallLog& log) : inner_(inner), log_(log) {}
  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::string_view file) override;
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::string_view file) override;

 private:
  Profile& inner_;
  InstallLog& log_;
};

class RecordingFiles : public Files {
 public:
  RecordingFiles(Files& inner, InstallLog& log) : inner_(inner), log_(log) {}
  // Recording on another thread, into the same log, through the inner Files' own for it.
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
  int RemoveStaleTemporaries(std::string_view directory) override {
    return inner_.RemoveStaleTemporaries(directory);
  }
  bool ReadAll(std::string_view path, std::string& data) override;
  bool WriteAll(std::string_view path, std::string_view data) override;
  bool Link(std::string_view existing, std::string_view link) override {
    log_.BeforeChange();
    return Done(inner_.Link(existing, link));
  }
  // One file at a time through this Files: the log names each file that goes, and the tests'
  // stop point counts each one as a change (a stop can fall between any two).
  bool RemoveTree(std::string_view folder) override { return Files::RemoveTree(folder); }
  bool SyncFileSystem(std::string_view path) override {
    log_.BeforeChange();
    return Done(inner_.SyncFileSystem(path));
  }
  std::string FileSystemOf(std::string_view path) override { return inner_.FileSystemOf(path); }
  void HoldDriveMap() override { inner_.HoldDriveMap(); }
  void ReleaseDriveMap() override { inner_.ReleaseDriveMap(); }
  std::unique_ptr<File> OpenExclusive(std::string_view path) override {
    auto file = inner_.OpenExclusive(path);
    Done(file != nullptr);
    return file;
  }
  bool FreeSpace(std::string_view path, int64_t& bytes) override {
    return inner_.FreeSpace(path, bytes);
  }
  bool MakePrivate(std::string_view folder) override { return inner_.MakePrivate(folder); }
  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(std::string_view path) override;
  std::string ProgramPath() override;

 private:
  RecordingFiles(std::unique_ptr<Files> own, InstallLog& log)
      : own_(std::move(own)), inner_(*own_), log_(log) {}
  bool Done(bool ok);
  std::unique_ptr<Files> own_;  // the inner Files, when it is this one's own
  Files& inner_;
  InstallLog& log_;
};

class RecordingShell : public Shell {
 public:
  RecordingShell(Shell& inner, InstallLog& log) : inner_(inner), log_(log) {}
  intptr_t Open(std::string_view file, std::string_view parameters, std::string_view directory,
                ShowMode mode) override;
  std::string SpecialFolder(int csidl) override;
  std::string SearchPath(std::string_view program) override;
  bool AddLauncher(int specialFolder, const Launcher& launcher) override;
  bool RemoveLauncher(int specialFolder, std::string_view name) override;

 private:
  Shell& inner_;
  InstallLog& log_;
};

}  // namespace zov::console
