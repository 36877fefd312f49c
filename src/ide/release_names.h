#pragma once
// Names derived from a release code ("c91", "C111", ...) by plain concatenation: registry value
// names, the IDE's own key, the project-builder component and the per-release template INI file.
#include <string>
#include <string_view>

namespace zov {

struct ReleaseNames {
  std::string ver;              // upper case, right-trimmed: "C91"
  std::string lowerVer;         // "c91"
  std::string digits;           // the code without its letter: "91"
  std::string rootSetting;      // "C91PATH"
  std::string installSetting;   // "INSTALLPATHC91"
  std::string appsSetting;      // "QNLAPPSC91"
  std::string ideKey;           // "Clarion91"
  std::string alternateIdeKey;  // "Clarion9.1" for C91, "Clarion11.1" for C111, else empty
  std::string componentName;    // "qnlcmp91"
  std::string componentTable;   // "qnlcmpc91.tps"
  std::string templateIni;      // "qnl91tpl.ini"
};

ReleaseNames DeriveReleaseNames(std::string_view code);

}  // namespace zov
