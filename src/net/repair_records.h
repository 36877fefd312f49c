#pragma once
// Where a repair finds the files it puts back: the records of the release's containers on disk,
// and for what they do not hold (a container gone or damaged) the records of the published
// containers, fetched by a few ranges after their maps. A record is taken only when its
// place is the file's and it expands to the checksum (and the SHA-256, where one was recorded)
// the install recorded for the file; anything else is passed over.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "containers/install_transaction.h"
#include "platform/container_table.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace zov {

class ContainerUpdates;

struct RepairFigures {
  int fromDisk = 0;       // files brought from containers on disk
  int fromServer = 0;     // files brought from records fetched
  int64_t fetched = 0;    // bytes fetched (maps and ranges)
  int ranges = 0;         // range requests
  int64_t published = 0;  // bytes of the published containers the records came from
};

class RepairRecords {
 public:
  RepairRecords(Files& files, ContainerTable& table, Crypto& crypto, std::string passkey,
                std::string root, std::string release,
                std::map<std::string, std::string, ILess> sha256);

  // The install server's side: the update check of `updates` must have read the version list.
  void SetServer(ContainerUpdates* updates) { updates_ = updates; }

  // Stages each file of `wanted` (path below the root -> recorded checksum) and returns those
  // that neither the containers on disk nor (with a server) the published ones gave.
  std::vector<std::string> Bring(const std::map<std::string, uint32_t, ILess>& wanted,
                                 FileStaging& staging, std::string& why);
  const RepairFigures& Figures() const { return figures_; }

 private:
  // Extracts from the container at `path` the wanted records not yet brought.
  int FromContainer(const std::string& path, const std::map<std::string, uint32_t, ILess>& wanted,
                    FileStaging& staging);

  Files& files_;
  ContainerTable& table_;
  Crypto& crypto_;
  std::string passkey_, root_, release_;
  std::map<std::string, std::string, ILess> sha256_;
  ContainerUpdates* updates_ = nullptr;
  std::map<std::string, bool, ILess> brought_;
  RepairFigures figures_;
};

}  // namespace zov
