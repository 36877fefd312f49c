#pragma once
// Fixed values of the program that several windows share.
#include <string>
#include <string_view>

namespace zov::identity {

inline constexpr std::string_view kExecutableName = "zovhttpssetup28.exe";
inline constexpr std::string_view kApplicationName = "zovhttpssetup28";
inline constexpr std::string_view kCaption = "ZOVHTTPS SETUP [V28.24]";
inline constexpr std::string_view kDesignCaption = "ZOVHTTPS SETUP [V28.24] [V23.12.04]";
inline constexpr std::string_view kTrayTip = "ZOVHTTPS SETUP [V28.24] Command Menu";
inline constexpr std::string_view kInstallerVersion = "V28.24";
inline constexpr std::string_view kDefaultIcon = "zov_ggl_zov_red.ico";
// A COLORREF: pure red.
inline constexpr unsigned kAccentColour = 255;

// Name of an icon linked into the program: the first "." becomes "_", all in lower case, and
// the "~" marker of a linked icon is dropped.
std::string IconResourceName(std::string_view iconFile);

}  // namespace zov::identity
