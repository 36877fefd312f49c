/*
 * Derives every name of a release from its code. For example, "c91" gives C91PATH, INSTALLPATHC91,
 * QNLAPPSC91, Clarion91, qnlcmp91, qnlcmpc91.tps and qnl91tpl.ini.
 */
#include "ide/release_names.h"

#include "util/text.h"

namespace zov {

ReleaseNames DeriveReleaseNames(std::string_view code) {
  ReleaseNames n;
  n.ver = Upper(RTrim(code));
  n.lowerVer = Lower(n.ver);
  // The first character is dropped, so C111 gives 111.
  n.digits = n.ver.empty() ? std::string() : n.ver.substr(1);
  n.rootSetting = n.ver + "PATH";
  n.installSetting = "INSTALLPATH" + n.ver;
  n.appsSetting = "QNLAPPS" + n.ver;
  n.ideKey = "Clarion" + n.digits;
  if (n.ver == "C91") n.alternateIdeKey = "Clarion9.1";
  if (n.ver == "C111") n.alternateIdeKey = "Clarion11.1";
  n.componentName = "qnlcmp" + n.digits;
  n.componentTable = Lower("QNLCMP" + n.lowerVer + ".TPS");
  n.templateIni = "qnl" + n.digits + "tpl.ini";
  return n;
}

}  // namespace zov
