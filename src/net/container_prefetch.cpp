#include "net/container_prefetch.h"

namespace zov {

ContainerPrefetch::ContainerPrefetch(ContainerUpdates& stage, Hooks hooks)
    : stage_(stage), hooks_(std::move(hooks)) {}

ContainerPrefetch::~ContainerPrefetch() {
  Stop();
}

void ContainerPrefetch::Start(std::string folder, std::vector<InstallQueueEntry> entries) {
  Join();
  folder_ = std::move(folder);
  entries_ = std::move(entries);
  ready_ = 0;
  ended_ = false;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void ContainerPrefetch::Run() {
  if (hooks_.begin) hooks_.begin();
  for (size_t i = 0; i < entries_.size() && !stop_; ++i) {
    const InstallQueueEntry& entry = entries_[i];
    const bool ok = stage_.DownloadContainer(entry.name, entry.path, folder_);
    // The road stopped while this one was on its way: a container cut short never reached
    // the place of a container (its bytes wait under the side name); one that arrived whole
    // and checked stays, as it would have on the sequential road.
    if (stop_) break;
    if (!ok) break;
    std::lock_guard lock(mutex_);
    ready_ = i + 1;
    changed_.notify_all();
  }
  if (hooks_.end) hooks_.end();
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool ContainerPrefetch::Wait(size_t index) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ > index || ended_; });
  return ready_ > index;
}

void ContainerPrefetch::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  if (hooks_.interrupt) hooks_.interrupt();
  Join();
}

void ContainerPrefetch::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zov
