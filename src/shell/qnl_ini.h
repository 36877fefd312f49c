#pragma once
// The settings component: the settings store, taken from the window-position store's base key,
// and the screen size used by the position check.
#include <string>
#include <string_view>

#include "util/settings_store.h"
#include "util/window_position_store.h"

namespace zov {

class QnlIni {
 public:
  // Takes the base key of the window-position store and lower-cases it in both.
  QnlIni(Registry& registry, WindowPositionStore& positions);

  std::string GetSetting(std::string_view section, std::string_view entry,
                         std::string_view defaultValue = {}) {
    return settings_.GetSetting(section, entry, defaultValue);
  }
  bool PutSetting(std::string_view section, std::string_view entry, std::string_view value) {
    return settings_.PutSetting(section, entry, value);
  }
  SettingsStore& Settings() { return settings_; }
  WindowPositionStore& Positions() { return positions_; }

  void SetAppName(std::string_view name) { appName_ = name; }
  const std::string& AppName() const { return appName_; }
  void SetScreenSize(int width, int height) {
    screenWidth_ = width;
    screenHeight_ = height;
  }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }

 private:
  WindowPositionStore& positions_;
  SettingsStore settings_;
  std::string appName_;
  int screenWidth_ = 0, screenHeight_ = 0;
};

}  // namespace zov
