#pragma once
// Facts about the user the process runs as.

namespace zov {

// True when the process runs with the superuser's rights.
bool RunningAsSuperUser();

}  // namespace zov
