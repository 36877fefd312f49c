#include "platform/posix/desktop/detached_start.h"

#include "platform/posix/detached_spawn.h"

namespace zov {

bool StartDetached(const std::string& path) {
  // The descriptors of this process (the display connection, the registry's database) stay
  // with it.
  DetachedSpawn spawn;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  return spawn.Run(pid, argv) == 0;
}

}  // namespace zov
