#pragma once
// What every Windows view needs: dialog units of a window font at the window's scale, fonts,
// icons from the executable's resources, child controls, tooltips and a window's place.
#include "views/win32/windows_api.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/window_position_store.h"

namespace zov::win32 {

// Dialog units of a font: x * average character width / 4, y * character height / 8.
class DialogUnits {
 public:
  DialogUnits() = default;
  DialogUnits(int averageCharWidth, int charHeight)
      : avgWidth_(averageCharWidth), height_(charHeight) {}
  // The base units of a font as the system defines them: the average width of the Latin
  // letters and the height of the font's text metrics.
  static DialogUnits OfFont(HFONT font);
  int X(int du) const { return MulDiv(du, avgWidth_, 4); }
  int Y(int du) const { return MulDiv(du, height_, 8); }
  RECT Rect(int x, int y, int w, int h) const { return RECT{X(x), Y(y), X(x + w), Y(y + h)}; }
  int ToX(int px) const { return avgWidth_ > 0 ? MulDiv(px, 4, avgWidth_) : 0; }
  int ToY(int px) const { return height_ > 0 ? MulDiv(px, 8, height_) : 0; }
  int AverageCharWidth() const { return avgWidth_; }
  int CharHeight() const { return height_; }

 private:
  int avgWidth_ = 0;
  int height_ = 0;
};

// An owned font; a face the system lacks is matched by the font mapper.
class Font {
 public:
  Font() = default;
  Font(std::wstring_view face, int points, bool bold, UINT dpi);
  // A weight between the two (600 is semibold), as menus name them.
  static Font Weighted(std::wstring_view face, int points, int weight, UINT dpi);
  ~Font();
  Font(Font&& other) noexcept : font_(other.font_) { other.font_ = nullptr; }
  Font& operator=(Font&& other) noexcept;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  HFONT Get() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

// The scale of a window (96 is 100 %).
UINT WindowDpi(HWND window);

// Icons of the executable's resources by picture name ("zov_ggl_cancel_red.ico" is resource
// "ZOV_GGL_CANCEL_RED"); each size is loaded once and kept for the process.
HICON PictureIcon(std::string_view picture, int size);
std::wstring PictureResource(std::string_view picture);
// The menus' bitmaps "firebrick.bmp" and "steelblue.bmp" are plain colour swatches.
bool PictureSwatch(std::string_view picture, COLORREF& colour);
// A swatch as the Linux program draws it: the colour inside a darker edge.
void DrawSwatch(HDC dc, const RECT& r, COLORREF colour);
// A PNG picture of the executable's resources (RCDATA) as a 32-bit bitmap; nullptr when missing.
HBITMAP PictureBitmap(std::string_view picture);

// A child control at a place in pixels; `id` reaches WM_COMMAND.
HWND MakeControl(HWND parent, const wchar_t* className, std::wstring_view text, DWORD style, int id,
                 HFONT font, DWORD exStyle = 0);

// A progress bar in the program's red on white with a dark red edge. Visual styles draw every
// bar in the theme's colour and ignore PBM_SETBARCOLOR, so the bar paints itself; it stays the
// system's progress control, so its range, position and accessible value are the system's.
HWND MakeProgressBar(HWND parent, std::wstring_view name, int id);

// One tooltip control per window for the tips of its controls.
class Tooltips {
 public:
  void Add(HWND parent, HWND control, std::wstring_view tip);
  void Clear();
  ~Tooltips() { Clear(); }

 private:
  HWND tips_ = nullptr;
  std::vector<std::wstring> texts_;
};

// Places of child controls in dialog units, applied again when the scale changes.
class Layout {
 public:
  void Add(HWND control, int x, int y, int w, int h) { places_.push_back({control, x, y, w, h}); }
  void Apply(const DialogUnits& du) const;

 private:
  struct Place {
    HWND control;
    int x, y, w, h;
  };
  std::vector<Place> places_;
};

// The frame of a window whose client area has the given size, at the window's scale.
SIZE FrameSize(HWND window, int clientWidth, int clientHeight);

// Where a window of `frame` size goes when asked for `at`, so that all of it is inside `area`
// (the left and top edges win when the window is larger than the area).
POINT PlaceInside(POINT at, SIZE frame, const RECT& area);
// Moves a window's frame to `at` or just far enough inside the work area of the screen
// nearest to it, so no saved or fixed place hides a window's controls.
void MoveOnScreen(HWND window, POINT at);

// The window's normal place in dialog units (its normal place while maximized).
WindowGeometry GeometryOf(HWND window, const DialogUnits& du);
void RestorePlacement(HWND window, const DialogUnits& du, WindowPositionStore* store,
                      std::string_view procedure);
void SavePlacement(HWND window, const DialogUnits& du, WindowPositionStore* store,
                   std::string_view procedure);

// 0xRRGGBB to a COLORREF.
inline COLORREF Rgb(int rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace zov::win32
