#pragma once
// A platform of the tests that stops an operation at a chosen step: it counts every change the
// operation makes to files, the registry and INI files, and at step N either stops for good
// (a kill: nothing more reaches the disk or the registry), fails that one change only (a
// failed rename, a full disk on a write, a failed sync), or fails the Nth write for want of
// space and stops for good right there (the program had no chance to clean up). Reads always
// pass.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "containers/record_pipeline.h"
#include "platform/error_state.h"
#include "platform/platform.h"

namespace zov::test {

enum class Fault { Count, Kill, Rename, Write, Sync, FullStop };

class FaultPlan {
 public:
  FaultPlan(Fault fault, int at) : fault_(fault), at_(at) {}
  // Whether a change of `kind` may go ahead; counts it.
  bool Allow(Fault kind) {
    std::lock_guard lock(mutex_);
    if (fault_ == Fault::Count) {
      ++steps_;
      if (kind != Fault::Kill) ++kinds_[static_cast<int>(kind)];
      return true;
    }
    if (stopped_) return false;
    if (fault_ == Fault::FullStop) {
      if (kind != Fault::Write || kinds_[static_cast<int>(kind)]++ != at_) return true;
      stopped_ = hit_ = true;
      return false;
    }
    if (fault_ == Fault::Kill) {
      if (steps_++ < at_) return true;
      stopped_ = true;
      hit_ = true;
      return false;
    }
    if (kind != fault_) return true;
    if (kinds_[static_cast<int>(kind)]++ != at_) return true;
    hit_ = true;
    return false;
  }
  // The steps counted (all of them, or those of one kind).
  int Steps() const { return steps_; }
  int Steps(Fault kind) const { return kinds_[static_cast<int>(kind)]; }
  bool Hit() const { return hit_; }

 private:
  std::mutex mutex_;
  Fault fault_;
  int at_;
  int steps_ = 0;
  int kinds_[5] = {};
  bool stopped_ = false, hit_ = false;
};

class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> inner, FaultPlan& plan) : inner_(std::move(inner)), plan_(plan) {}
  int64_t Read(void* buffer, int64_t size) override { return inner_->Read(buffer, size); }
  bool Write(const void* data, int64_t size) override {
    if (!plan_.Allow(Fault::Write)) {
      SetError(win32::kDiskFull, "There is not enough space on the disk.");
      return false;
    }
    return Mirror(inner_->Write(data, size), *inner_);
  }
  bool Seek(int64_t offset) override { return inner_->Seek(offset); }
  int64_t Size() override { return inner_->Size(); }
  // A sync is counted, not made: the faults are those of a program stopped, not of a machine
  // losing power, and the disk of a busy machine would make every try slow.
  bool Sync() override {
    if (!plan_.Allow(Fault::Sync)) {
      SetError(win32::kWriteFault, "The data could not be written to the device.");
      return false;
    }
    return true;
  }
  bool Close() override { return Mirror(inner_->Close(), *inner_); }

 private:
  std::unique_ptr<File> inner_;
  FaultPlan& plan_;
};

class FaultFiles : public LockedFiles {
 public:
  FaultFiles(Files& inner, FaultPlan& plan) : LockedFiles(inner, mutex_), plan_(plan) {}
  bool SetAttributes(std::string_view p, uint32_t a) override {
    return Go(Fault::Kill) && LockedFiles::SetAttributes(p, a);
  }
  bool Delete(std::string_view p) override { return Go(Fault::Kill) && LockedFiles::Delete(p); }
  bool CreateDirectory(std::string_view p) override {
    return Go(Fault::Kill) && LockedFiles::CreateDirectory(p);
  }
  bool RemoveDirectory(std::string_view p) override {
    return Go(Fault::Kill) && LockedFiles::RemoveDirectory(p);
  }
  bool Rename(std::string_view from, std::string_view to) override {
    return Go(Fault::Rename) && LockedFiles::Rename(from, to);
  }
  bool SetModified(std::string_view p, const FileTime& m) override {
    return Go(Fault::Kill) && LockedFiles::SetModified(p, m);
  }
  std::unique_ptr<File> Open(std::string_view p, OpenMode mode) override {
    if (mode != OpenMode::Read && !Go(Fault::Kill)) return nullptr;
    auto file = LockedFiles::Open(p, mode);
    return file && mode != OpenMode::Read ? std::make_unique<FaultFile>(std::move(file), plan_)
                                          : std::move(file);
  }
  std::unique_ptr<File> CreateTemporary(std::string_view d, std::string& path) override {
    if (!Go(Fault::Kill)) return nullptr;
    auto file = LockedFiles::CreateTemporary(d, path);
    return file ? std::make_unique<FaultFile>(std::move(file), plan_) : nullptr;
  }
  bool WriteAll(std::string_view p, std::string_view data) override {
    return Go(Fault::Write) && LockedFiles::WriteAll(p, data);
  }
  bool Link(std::string_view e, std::string_view l) override {
    return Go(Fault::Kill) && LockedFiles::Link(e, l);
  }
  bool SyncFileSystem(std::string_view) override { return Go(Fault::Sync); }
  // One file at a time through the calls above, so that a stop can fall between any two.
  bool RemoveTree(std::string_view folder) override { return Files::RemoveTree(folder); }

 private:
  bool Go(Fault kind) {
    if (plan_.Allow(kind)) return true;
    SetError(kind == Fault::Write ? win32::kDiskFull : win32::kAccessDenied,
             kind == Fault::Write ? "There is not enough space on the disk." : "refused");
    return false;
  }
  std::mutex mutex_;
  FaultPlan& plan_;
};

class FaultRegistry : public Registry {
 public:
  FaultRegistry(Registry& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}
  bool Read(Hive h, std::string_view k, std::string_view n, RegValue& out) override {
    return Mirror(inner_.Read(h, k, n, out), inner_);
  }
  bool Write(Hive h, std::string_view k, std::string_view n, const RegValue& v) override {
    return plan_.Allow(Fault::Kill) && Mirror(inner_.Write(h, k, n, v), inner_);
  }
  bool CreateKey(Hive h, std::string_view k) override {
    return plan_.Allow(Fault::Kill) && Mirror(inner_.CreateKey(h, k), inner_);
  }
  bool KeyExists(Hive h, std::string_view k) override {
    return Mirror(inner_.KeyExists(h, k), inner_);
  }
  bool DeleteValue(Hive h, std::string_view k, std::string_view n) override {
    return plan_.Allow(Fault::Kill) && Mirror(inner_.DeleteValue(h, k, n), inner_);
  }
  bool DeleteKey(Hive h, std::string_view k) override {
    return plan_.Allow(Fault::Kill) && Mirror(inner_.DeleteKey(h, k), inner_);
  }
  std::vector<std::string> SubKeys(Hive h, std::string_view k) override {
    return inner_.SubKeys(h, k);
  }
  std::vector<RegNamedValue> Values(Hive h, std::string_view k) override {
    return inner_.Values(h, k);
  }
  bool BeginChanges(Hive h) override { return inner_.BeginChanges(h); }
  bool EndChanges(Hive h, bool keep) override { return inner_.EndChanges(h, keep); }

 private:
  Registry& inner_;
  FaultPlan& plan_;
};

class FaultProfile : public Profile {
 public:
  FaultProfile(Profile& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}
  std::string Read(std::string_view s, std::string_view k, std::string_view d,
                   std::string_view f) override {
    return inner_.Read(s, k, d, f);
  }
  bool Write(std::string_view s, std::string_view k, std::string_view v,
             std::string_view f) override {
    return plan_.Allow(Fault::Kill) && Mirror(inner_.Write(s, k, v, f), inner_);
  }

 private:
  Profile& inner_;
  FaultPlan& plan_;
};

// The ports of `inner` through a fault plan.
class FaultPlatform {
 public:
  FaultPlatform(Platform& inner, Fault fault, int at)
      : plan(fault, at),
        files_(inner.files, plan),
        registry_(inner.registry, plan),
        profile_(inner.profile, plan),
        platform_{registry_, profile_, files_, inner.shell, inner.clock} {}
  Platform& Get() { return platform_; }
  FaultPlan plan;

 private:
  FaultFiles files_;
  FaultRegistry registry_;
  FaultProfile profile_;
  Platform platform_;
};

}  // namespace zov::test
