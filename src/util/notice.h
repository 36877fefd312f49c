#pragma once
// The maker's one-line notice: the report banners and the about window show the same line.
#include <string_view>

namespace zov {

inline constexpr std::string_view kMakerNotice = "(c) 2013-2026 ZOV Setup";

}  // namespace zov
