/*
 * Tells whether the effective user id is zero, the superuser's.
 */
#include "platform/posix/desktop/process_user.h"

#include <unistd.h>

namespace zov {

bool RunningAsSuperUser() {
  return geteuid() == 0;
}

}  // namespace zov
