#pragma once
// The program's pictures by the names the windows use: icons ("zov_ggl_cancel_red.ico",
// "~zov_ggl_cancel_red.ico" or the resource form "zov_ggl_cancel_red_ico"), the menu bitmaps
// ("firebrick.bmp", "steelblue.bmp") and the splash picture ("qnl_splashred5.jpg").
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <string_view>

namespace zov::qt {

// The icon, or a null icon when the program has no picture of that name.
QIcon Icon(std::string_view name);
// A picture rendered at the given size (an icon, a menu bitmap or the splash picture).
QPixmap Picture(std::string_view name, QSize size);
// The resource path of a picture's drawing, empty when there is none.
QString PicturePath(std::string_view name);

}  // namespace zov::qt
