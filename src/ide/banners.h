#pragma once
// The banners that frame the INFO report: one for the IDE-root window, one for the report log.
// Both carry the same notice line of the maker.
#include <string>
#include <string_view>

#include "util/notice.h"

namespace zov {

// "ZOVHTTPS SETUP - V28.24 **", CR LF, five blanks and the notice, CR LF, CR LF.
std::string WindowBanner();
// "     ZOVHTTPS SETUP - Version: V28.24 **", CR LF, five blanks and the notice, CR LF, CR LF.
std::string LogBanner();

}  // namespace zov
