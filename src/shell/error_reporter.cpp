/*
 * Drops the latest matching procedure name; the reverse search takes the newest of any duplicates.
 */
#include "shell/error_reporter.h"

namespace zov {

void ErrorReporter::RemoveProcedureName(std::string_view name) {
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
    if (*it == name) {
      names_.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace zov
