#pragma once
// Window positions and plain named entries, kept in the registry: one key per window, named
// after its procedure, under the program's base key. Positions and sizes are stored in dialog
// units of the window's font.
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace zov {

// A window's place as the view reports it and as it is restored.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  bool maximized = false;
  bool minimized = false;
  // What the store knew: a window without a saved position stays where its layout puts it.
  bool hasPosition = false;
  bool hasSize = false;
};

// Sizes the position check needs: the screen in pixels, the window in both units.
struct PositionBounds {
  int screenWidthPx = 0, screenHeightPx = 0;
  int windowWidthDu = 0, windowHeightDu = 0;
  int windowWidthPx = 0, windowHeightPx = 0;
};

class WindowPositionStore {
 public:
  explicit WindowPositionStore(Registry& registry,
                               std::string_view baseKey = "Software\\zov\\zovhttpssetup");

  // Reads the saved place of a window; a position off the screen is reset to 0 and the 0 is
  // written back. False when nothing was saved, or when places are not kept.
  bool FetchWindowPosition(std::string_view procedure, const PositionBounds& bounds,
                           WindowGeometry& geometry);
  void SaveWindowPosition(std::string_view procedure, const WindowGeometry& geometry);
  // A program without a screen (the unattended setup) neither reads nor writes window places:
  // with no screen to measure against it would reset the places the desktop program saved.
  void SetPlacesKept(bool kept) { placesKept_ = kept; }

  // Plain named entries (section "DEFAULT" and the like).
  std::string GetEntry(std::string_view section, std::string_view entry,
                       std::string_view defaultValue = {});
  bool PutEntry(std::string_view section, std::string_view entry, std::string_view value);

  void SetBaseKey(std::string_view baseKey) { baseKey_ = baseKey; }
  const std::string& BaseKey() const { return baseKey_; }

 private:
  std::string Key(std::string_view procedure) const;
  Registry& registry_;
  std::string baseKey_;
  bool placesKept_ = true;
};

}  // namespace zov
