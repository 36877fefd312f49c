#pragma once
// Where each record's stored data lies in a container file as the table driver wrote it: the
// map a client rebuilds the container from (see net/container_map.h).
#include <string>

#include "net/container_map.h"

namespace zovserve {

// Reads the container at `path` (a host path) and describes it: one map record per table row in
// the order of ZST:ID, with the SHA-256 and the file spans of its ZST:FILEDATA, and every other
// byte of the file as filler. False with a message when the file is not laid out as expected.
bool MapContainer(const std::string& path, zov::ContainerMap& map, std::string& error);

}  // namespace zovserve
