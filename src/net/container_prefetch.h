#pragma once
// Containers fetched ahead of the install loop: while the loop unpacks container n, a thread of
// its own fetches and checks container n + 1. The fetch is the install loop's own step
// (ContainerUpdates::DownloadContainer), run on a ContainerUpdates whose parts (client, files,
// registry, prompt) belong to that thread alone; the loop asks for each container in order.
//
//   ContainerPrefetch ahead(stageUpdates, hooks);
//   updates.SetPrefetch(&ahead);          // InstallContainers(release, true) now runs pipelined
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/container_updates.h"

namespace zov {

class ContainerPrefetch {
 public:
  struct Hooks {
    std::function<void()> begin;      // on the stage's thread, before its first fetch
    std::function<void()> end;        // on the stage's thread, after its last fetch
    std::function<void()> interrupt;  // from another thread: end the transfer under way
  };

  explicit ContainerPrefetch(ContainerUpdates& stage, Hooks hooks = {});
  ~ContainerPrefetch();
  ContainerPrefetch(const ContainerPrefetch&) = delete;
  ContainerPrefetch& operator=(const ContainerPrefetch&) = delete;

  // The ContainerUpdates the stage fetches with.
  ContainerUpdates& Stage() { return stage_; }

  // Begins fetching the entries, in order, from the server's container folder. The stage ends
  // at the first entry that is not fetched or fails its check.
  void Start(std::string folder, std::vector<InstallQueueEntry> entries);
  // Waits for entry `index`: true once it is in place and checked; false when the stage ended
  // before it (its fetch or check failed, or the stage was stopped).
  bool Wait(size_t index);
  // Ends the stage early: the transfer under way is interrupted and what it left of its file
  // stays under the side name, for a later fetch to go on from; entries not begun are not
  // fetched. Waits for the stage's thread.
  void Stop();
  // Waits for the stage's thread to end.
  void Join();

 private:
  void Run();

  ContainerUpdates& stage_;
  Hooks hooks_;
  std::string folder_;
  std::vector<InstallQueueEntry> entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t ready_ = 0;  // entries in place and checked
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zov
