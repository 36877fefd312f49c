#pragma once
// The command-menu window's variables that the step operations share: the release of the step
// being run and the IDE root variable. They keep the values of the last operation until the
// window closes; every step operation sets them again before it uses them.
#include <string>
#include <string_view>

#include "util/qnl_disk.h"
#include "util/text.h"

namespace zov {

struct StepContext {
  static constexpr size_t kReleaseLimit = 9;
  static constexpr size_t kRootLimit = 254;

  std::string selectedRelease;  // lower case: "c91", "c10", "c11", "c111"
  std::string ideRoot;          // with a trailing backslash

  // The argument trimmed on both sides and lower-cased.
  void SelectRelease(std::string_view code) {
    selectedRelease = Cut(Lower(Trim(code)), kReleaseLimit);
  }
  void SetIdeRoot(std::string_view root) { ideRoot = Cut(root, kRootLimit); }

  // True for the releases whose IDE root can be looked up.
  bool KnownRelease() const {
    for (std::string_view r : {"c90", "c91", "c10", "c11", "c111"})
      if (selectedRelease == r) return true;
    return false;
  }

  // Looks up the IDE root of the selected release (with the toolkit's fallback) into the root
  // variable; for any other code the variable keeps its value.
  void LookUpRoot(QNLDisk& disk, bool lowerCase) {
    if (!KnownRelease()) return;
    std::string root = disk.FindClarionRoot(selectedRelease);
    SetIdeRoot(lowerCase ? Lower(root) : root);
  }
};

}  // namespace zov
