/*
 * Writes the install log, and wraps the registry, profile, files and shell so that changes are
 * recorded. Each recording adapter forwards to inner_ and calls BeforeChange before a change. Most
 * changes also log a line with their result and copy the inner error state onto the wrapper. A
 * thread that has entered a record holds its lines for that record until Deliver or ReleaseHeld
 * writes them. Written paths are kept lowercased so that TakeWritten can claim each one once.
 */
#include "app/console/install_log.h"

#include <ctime>
#include <mutex>

#include "util/text.h"

namespace zov::console {

namespace {

// What a written file is, by its extension.
const char* KindOf(std::string_view path) {
  // The extension test ignores case, so "SETUP.BAT" counts as a batch.
  std::string lower = Lower(path);
  auto ends = [&](std::string_view ext) {
    return lower.size() >= ext.size() &&
           lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(".bat") || ends(".cmd")) return "batch written";
  if (ends(".lnk")) return "shortcut written";
  return "file written";
}

std::string ValueText(const RegValue& v) {
  // A dword is shown in decimal and a string in quotes. A multi-string becomes a comma-separated
  // list of quoted strings, empty when there are none, and any other type shows only its byte
  // count.
  if (v.type == RegType::Dword) return "dword:" + std::to_string(v.AsDword());
  if (v.IsString()) return "\"" + v.Text() + "\"";
  if (v.type == RegType::MultiSz) {
    std::string out;
    for (const auto& s : v.AsMulti()) out += (out.empty() ? "\"" : ", \"") + s + "\"";
    return out;
  }
  return std::to_string(v.data.size()) + " bytes";
}

std::string KeyText(Hive hive, std::string_view key, std::string_view name) {
  return std::string(HiveName(hive)) + "\\" + std::string(key) + " [" + std::string(name) + "]";
}

// The record the calling thread works for, and the log that holds its lines.
thread_local const InstallLog* tCapturing = nullptr;
// A thread holds lines only for the log it entered; other logs used on the same thread still write
// at once.
thread_local std::vector<std::string>* tHeld = nullptr;

}  // namespace

// For example, (false, 5, "denied") gives "failed (5: denied)", and an empty text gives "failed
// (5)".
std::string Result(bool ok, int code, std::string_view text) {
  if (ok) return "ok";
  std::string out = "failed (" + std::to_string(code);
  if (!text.empty()) out += ": " + std::string(text);
  return out + ")";
}

InstallLog::~InstallLog() {
  if (file_) std::fclose(file_);
}

bool InstallLog::Open(const std::string& hostPath) {
  if (file_) std::fclose(file_);
  // Append mode keeps the lines of earlier runs; opening again closes the previous file first.
  file_ = std::fopen(hostPath.c_str(), "a");
  return file_ != nullptr;
}

void InstallLog::Line(std::string_view what, std::string_view detail, std::string_view result) {
  // Without an open file every line is dropped, including lines a thread would otherwise hold.
  if (!file_) return;
  std::time_t now = std::time(nullptr);
  char stamp[32];
  {
    // std::localtime shares one result between threads; the download stage logs too.
    static std::mutex clockMutex;
    std::lock_guard lock(clockMutex);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  }
  std::string line = std::string(stamp) + " " + std::string(what) + ": ";
  // One entry is one line: line breaks inside a value are shown as "|".
  for (char c : detail) line.push_back(c == '\n' ? '|' : c == '\r' ? ' ' : c);
  if (!result.empty()) line += " -> " + std::string(result);
  line.push_back('\n');
  // Lines are held only for the log this thread entered, so one record's lines stay together until
  // delivered.
  if (tCapturing == this && tHeld) {
    tHeld->push_back(std::move(line));
    return;
  }
  Write(line);
}

void InstallLog::Write(const std::string& line) {
  // When output_ is set, it decides where and when the line lands. Otherwise mutex_ keeps lines
  // from interleaving, and each line is flushed at once.
  if (output_ != nullptr) {
    output_->Write(file_, line);
    return;
  }
  std::lock_guard lock(mutex_);
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

void InstallLog::NoteWritten(const std::string& windowsPath) {
  std::lock_guard lock(mutex_);
  // Paths are lowercased, so Windows paths that differ only in case match. Noting the same path
  // twice leaves a single entry.
  written_.insert(Lower(windowsPath));
}

bool InstallLog::TakeWritten(const std::string& windowsPath) {
  std::lock_guard lock(mutex_);
  // True only once for each noted path, since the entry is erased.
  return written_.erase(Lower(windowsPath)) > 0;
}

void InstallLog::Enter(int64_t record) {
  std::lock_guard lock(mutex_);
  tCapturing = this;
  // The lock guards held_ against another thread's Deliver or ReleaseHeld. Entering the same
  // record again reuses its vector.
  tHeld = &held_[record];  // map nodes stay where they are
}

void InstallLog::Leave() {
  // Held lines stay in held_ until Deliver or ReleaseHeld writes them.
  tCapturing = nullptr;
  tHeld = nullptr;
}

void InstallLog::Deliver(int64_t record) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(record);
    if (it == held_.end()) return;
    lines = std::move(it->second);
    held_.erase(it);
  }
  for (const std::string& line : lines) Write(line);
}

void InstallLog::ReleaseHeld() {
  std::map<int64_t, std::vector<std::string>> held;
  {
    std::lock_guard lock(mutex_);
    // Records are written in ascending record order, each with its lines in the order they were
    // held.
    held.swap(held_);
  }
  for (const auto& [record, lines] : held)
    for (const std::string& line : lines) Write(line);
}

// Registry

bool RecordingRegistry::Done(bool ok) {
  // The wrapper's error state mirrors the inner registry's after every call, and is cleared on
  // success.
  if (ok)
    ClearError();
  else
    SetError(inner_.ErrorCode(), inner_.ErrorText());
  return ok;
}

bool RecordingRegistry::Read(Hive hive, std::string_view key, std::string_view name,
                             RegValue& out) {
  return Done(inner_.Read(hive, key, name, out));
}

bool RecordingRegistry::Write(Hive hive, std::string_view key, std::string_view name,
                              const RegValue& value) {
  log_.BeforeChange();
  bool ok = inner_.Write(hive, key, name, value);
  log_.Line("registry value", KeyText(hive, key, name) + " = " + ValueText(value),
            Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  return Done(ok);
}

bool RecordingRegistry::CreateKey(Hive hive, std::string_view key) {
  log_.BeforeChange();
  // Key creation marks a change but writes no log line.
  return Done(inner_.CreateKey(hive, key));
}

bool RecordingRegistry::KeyExists(Hive hive, std::string_view key) {
  return Done(inner_.KeyExists(hive, key));
}

bool RecordingRegistry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  log_.BeforeChange();
  bool ok = inner_.DeleteValue(hive, key, name);
  log_.Line("registry value deleted", KeyText(hive, key, name),
            Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  return Done(ok);
}

bool RecordingRegistry::DeleteKey(Hive hive, std::string_view key) {
  log_.BeforeChange();
  bool ok = inner_.DeleteKey(hive, key);
  log_.Line("registry key deleted", std::string(HiveName(hive)) + "\\" + std::string(key),
            Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  return Done(ok);
}

std::vector<std::string> RecordingRegistry::SubKeys(Hive hive, std::string_view key) {
  auto out = inner_.SubKeys(hive, key);
  // These calls return no success flag, so success is judged by the inner error code being zero.
  Done(inner_.ErrorCode() == 0);
  return out;
}

std::vector<RegNamedValue> RecordingRegistry::Values(Hive hive, std::string_view key) {
  auto out = inner_.Values(hive, key);
  Done(inner_.ErrorCode() == 0);
  return out;
}

// Profile

std::string RecordingProfile::Read(std::string_view section, std::string_view key,
                                   std::string_view defaultValue, std::string_view file) {
  std::string out = inner_.Read(section, key, defaultValue, file);
  // The error is copied whether or not the read succeeded.
  SetError(inner_.ErrorCode(), inner_.ErrorText());
  return out;
}

bool RecordingProfile::Write(std::string_view section, std::string_view key, std::string_view value,
                             std::string_view file) {
  log_.BeforeChange();
  bool ok = inner_.Write(section, key, value, file);
  log_.Line("INI entry",
            std::string(file) + " [" + std::string(section) + "] " + std::string(key) + "=" +
                std::string(value),
            Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  SetError(inner_.ErrorCode(), inner_.ErrorText());
  return ok;
}

// Files

bool RecordingFiles::Done(bool ok) {
  if (ok)
    ClearError();
  else
    SetError(inner_.ErrorCode(), inner_.ErrorText());
  return ok;
}

std::unique_ptr<Files> RecordingFiles::ForAnotherThread() {
  // When the inner files give no copy for another thread, neither does the wrapper. A copy logs to
  // the same log.
  std::unique_ptr<Files> own = inner_.ForAnotherThread();
  if (!own) return nullptr;
  return std::unique_ptr<Files>(new RecordingFiles(std::move(own), log_));
}

bool RecordingFiles::ToHost(std::string_view path, std::string& host) {
  return Done(inner_.ToHost(path, host));
}
std::string RecordingFiles::ToWindows(std::string_view hostPath) {
  return inner_.ToWindows(hostPath);
}
std::string RecordingFiles::Canonical(std::string_view path) {
  return inner_.Canonical(path);
}
bool RecordingFiles::Exists(std::string_view path) {
  return inner_.Exists(path);
}
bool RecordingFiles::IsDirectory(std::string_view path) {
  return inner_.IsDirectory(path);
}
bool RecordingFiles::GetAttributes(std::string_view path, uint32_t& attributes) {
  return Done(inner_.GetAttributes(path, attributes));
}
bool RecordingFiles::SetAttributes(std::string_view path, uint32_t attributes) {
  log_.BeforeChange();
  return Done(inner_.SetAttributes(path, attributes));
}
bool RecordingFiles::Delete(std::string_view path) {
  log_.BeforeChange();
  return Done(inner_.Delete(path));
}
bool RecordingFiles::CreateDirectory(std::string_view path) {
  log_.BeforeChange();
  bool ok = inner_.CreateDirectory(path);
  log_.Line("folder created", path, Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  return Done(ok);
}
bool RecordingFiles::RemoveDirectory(std::string_view path) {
  log_.BeforeChange();
  return Done(inner_.RemoveDirectory(path));
}
bool RecordingFiles::Rename(std::string_view from, std::string_view to) {
  // Files are written to a temporary file that is then renamed into place.
  log_.BeforeChange();
  bool ok = inner_.Rename(from, to);
  // The target name is what gets logged and noted, not the temporary.
  if (ok) log_.NoteWritten(std::string(to));
  log_.Line(KindOf(to), to, Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  return Done(ok);
}
bool RecordingFiles::GetSize(std::string_view path, int64_t& size) {
  return Done(inner_.GetSize(path, size));
}
bool RecordingFiles::GetModified(std::string_view path, FileTime& modified) {
  return Done(inner_.GetModified(path, modified));
}
bool RecordingFiles::SetModified(std::string_view path, const FileTime& modified) {
  log_.BeforeChange();
  return Done(inner_.SetModified(path, modified));
}
std::vector<DirEntry> RecordingFiles::List(std::string_view directory) {
  return inner_.List(directory);
}
std::unique_ptr<File> RecordingFiles::Open(std::string_view path, OpenMode mode) {
  // Any mode other than reading counts as a change. Only the create modes log a line and note the
  // path.
  if (mode != OpenMode::Read) log_.BeforeChange();
  auto file = inner_.Open(path, mode);
  if (mode == OpenMode::CreateTruncate || mode == OpenMode::CreateNew) {
    if (file) log_.NoteWritten(std::string(path));
    log_.Line(KindOf(path), path, Result(file != nullptr, inner_.ErrorCode(), inner_.ErrorText()));
  }
  Done(file != nullptr);
  return file;
}
std::unique_ptr<File> RecordingFiles::CreateTemporary(std::string_view directory,
                                                      std::string& path) {
  log_.BeforeChange();
  auto file = inner_.CreateTemporary(directory, path);
  Done(file != nullptr);
  return file;
}
bool RecordingFiles::ReadAll(std::string_view path, std::string& data) {
  return Done(inner_.ReadAll(path, data));
}
bool RecordingFiles::WriteAll(std::string_view path, std::string_view data) {
  log_.BeforeChange();
  bool ok = inner_.WriteAll(path, data);
  if (ok) log_.NoteWritten(std::string(path));
  // The line also records how many bytes were written.
  log_.Line(KindOf(path), std::string(path) + " (" + std::to_string(data.size()) + " bytes)",
            Result(ok, inner_.ErrorCode(), inner_.ErrorText()));
  return Done(ok);
}
std::string RecordingFiles::CurrentDirectory() {
  return inner_.CurrentDirectory();
}
bool RecordingFiles::SetCurrentDirectory(std::string_view path) {
  return Done(inner_.SetCurrentDirectory(path));
}
std::string RecordingFiles::ProgramPath() {
  return inner_.ProgramPath();
}

// Shell

intptr_t RecordingShell::Open(std::string_view file, std::string_view parameters,
                              std::string_view directory, ShowMode mode) {
  intptr_t r = inner_.Open(file, parameters, directory, mode);
  std::string detail(file);
  if (!parameters.empty()) detail += " " + std::string(parameters);
  if (!directory.empty()) detail += " (in " + std::string(directory) + ")";
  if (mode == ShowMode::Hidden) detail += " hidden";
  log_.Line("started", detail,
            r > 32 ? std::string("ok") : Result(false, static_cast<int>(r), inner_.ErrorText()));
  SetError(inner_.ErrorCode(), inner_.ErrorText());
  return r;
}

std::string RecordingShell::SpecialFolder(int csidl) {
  std::string folder = inner_.SpecialFolder(csidl);
  SetError(inner_.ErrorCode(), inner_.ErrorText());
  return folder;
}

std::string RecordingShell::SearchPath(std::string_view program) {
  return inner_.SearchPath(program);
}
bool RecordingShell::AddLauncher(int specialFolder, const Launcher& launcher) {
  log_.BeforeChange();
  const bool ok = inner_.AddLauncher(specialFolder, launcher);
  // The launcher is logged by name, with the inner error text when it was not written.
  log_.Line("launcher", launcher.name, ok ? "written" : "not written: " + inner_.ErrorText());
  if (ok)
    ClearError();
  else
    SetError(inner_.ErrorCode(), inner_.ErrorText());
  return ok;
}
bool RecordingShell::RemoveLauncher(int specialFolder, std::string_view name) {
  log_.BeforeChange();
  const bool ok = inner_.RemoveLauncher(specialFolder, name);
  // Logs "done" on success, or else the inner error text on its own.
  log_.Line("launcher removed", name, ok ? "done" : inner_.ErrorText());
  return ok;
}

}  // namespace zov::console
