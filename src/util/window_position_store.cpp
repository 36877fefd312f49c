/*
 * Keeps window places and plain string entries as registry values, in a subkey per procedure name
 * under a base key in the current user's hive. Fetching reads position, size and state, and resets
 * to 0 any coordinate that would put the window off its bounds, writing that 0 back. It fills only
 * the parts that parsed, while saving writes all six values. Both do nothing while places are not
 * kept.
 */
#include "util/window_position_store.h"

#include <cstdint>
#include <cstdlib>

#include "util/text.h"

namespace zov {

namespace {

bool ParseInt(const std::string& text, int& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  // Trailing text after the digits makes the whole entry invalid, so "12px" is not a number.
  if (*end != '\0') return false;
  value = static_cast<int>(v);
  return true;
}

// A coordinate left of minus the window's extent, or beyond the limit, is not on the screen.
bool OffScreen(int pos, int extent, int limit) {
  return pos < -extent || pos > limit;
}

// The same test in pixels for a coordinate saved in dialog units: it is converted with the
// window's own ratio of pixels to dialog units (kept exact by comparing the products).
bool OffScreenInPixels(int posDu, int extentDu, int extentPx, int limitPx) {
  // Without known extents, nothing counts as off the screen.
  if (extentDu <= 0 || extentPx <= 0) return false;
  const int64_t scaled = int64_t{posDu} * extentPx;
  // Both sides are multiplied by extentDu instead of dividing. For example, posDu = 300, extentDu
  // = 200 and extentPx = 400 (2 px per unit) give 120000, against 1900 × 200 = 380000 for a 1900
  // px limit, so the window is on the screen.
  return scaled < -int64_t{extentPx} * extentDu || scaled > int64_t{limitPx} * extentDu;
}

}  // namespace

WindowPositionStore::WindowPositionStore(Registry& registry, std::string_view baseKey)
    : registry_(registry), baseKey_(baseKey) {}

std::string WindowPositionStore::Key(std::string_view procedure) const {
  return baseKey_ + "\\" + RTrim(procedure);
}

std::string WindowPositionStore::GetEntry(std::string_view section, std::string_view entry,
                                          std::string_view defaultValue) {
  std::string v = registry_.ReadString(Hive::CurrentUser, Key(section), RTrim(entry));
  // A missing value and an empty one both give the default.
  return v.empty() ? std::string(defaultValue) : v;
}

bool WindowPositionStore::PutEntry(std::string_view section, std::string_view entry,
                                   std::string_view value) {
  return registry_.WriteString(Hive::CurrentUser, Key(section), RTrim(entry), value);
}

bool WindowPositionStore::FetchWindowPosition(std::string_view procedure,
                                              const PositionBounds& bounds,
                                              WindowGeometry& geometry) {
  if (!placesKept_) return false;
  // An application frame's size bounds the window when one is recorded, else the screen.
  int boundsWidth = 0, boundsHeight = 0;
  // Both frame sizes must parse and be non-zero; otherwise both come from the screen.
  if (!ParseInt(GetEntry("APPWIN", "Width"), boundsWidth) ||
      !ParseInt(GetEntry("APPWIN", "Height"), boundsHeight) || boundsWidth == 0 ||
      boundsHeight == 0) {
    boundsWidth = bounds.screenWidthPx;
    boundsHeight = bounds.screenHeightPx;
  }

  int x = 0, y = 0;
  bool hasX = ParseInt(GetEntry(procedure, "XPos"), x);
  bool hasY = ParseInt(GetEntry(procedure, "YPos"), y);
  // A coordinate is tested only when it was saved: against half the bounds minus 20 as stored, and
  // against the bounds minus 20 in pixels.
  if (hasX &&
      (OffScreen(x, bounds.windowWidthDu, boundsWidth / 2 - 20) ||
       OffScreenInPixels(x, bounds.windowWidthDu, bounds.windowWidthPx, boundsWidth - 20))) {
    x = 0;
    PutEntry(procedure, "XPos", "0");
  }
  if (hasY &&
      (OffScreen(y, bounds.windowHeightDu, boundsHeight / 2 - 10) ||
       OffScreenInPixels(y, bounds.windowHeightDu, bounds.windowHeightPx, boundsHeight - 10))) {
    y = 0;
    PutEntry(procedure, "YPos", "0");
  }

  int w = 0, h = 0;
  bool hasW = ParseInt(GetEntry(procedure, "Width"), w) && w > 0;
  bool hasH = ParseInt(GetEntry(procedure, "Height"), h) && h > 0;
  // A position needs both coordinates and a size needs both dimensions positive; fields not set
  // here keep the caller's values.
  geometry.hasPosition = hasX && hasY;
  geometry.hasSize = hasW && hasH;
  if (geometry.hasPosition) {
    geometry.x = x;
    geometry.y = y;
  }
  if (geometry.hasSize) {
    geometry.width = w;
    geometry.height = h;
  }
  // "Yes" in any casing, with blanks around it, counts as set.
  geometry.maximized = IEquals(Trim(GetEntry(procedure, "Maximize")), "Yes");
  geometry.minimized = IEquals(Trim(GetEntry(procedure, "Minimize")), "Yes");
  return geometry.hasPosition || geometry.hasSize;
}

void WindowPositionStore::SaveWindowPosition(std::string_view procedure, const WindowGeometry& g) {
  if (!placesKept_) return;
  PutEntry(procedure, "XPos", std::to_string(g.x));
  PutEntry(procedure, "YPos", std::to_string(g.y));
  PutEntry(procedure, "Width", std::to_string(g.width));
  PutEntry(procedure, "Height", std::to_string(g.height));
  PutEntry(procedure, "Maximize", g.maximized ? "Yes" : "No");
  PutEntry(procedure, "Minimize", g.minimized ? "Yes" : "No");
}

}  // namespace zov
