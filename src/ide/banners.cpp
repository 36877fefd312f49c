/*
 * Builds the two banner strings that frame the INFO report; only their first lines differ.
 */
#include "ide/banners.h"

namespace zov {

std::string WindowBanner() {
  return "ZOVHTTPS SETUP - V28.24 **\r\n     " + std::string(kMakerNotice) + "\r\n\r\n";
}

std::string LogBanner() {
  return "     ZOVHTTPS SETUP - Version: V28.24 **\r\n     " + std::string(kMakerNotice) +
         "\r\n\r\n";
}

}  // namespace zov
