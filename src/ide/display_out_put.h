#pragma once
// The IDE-root window "DisplayOutPut" of STEP 1: finds the IDE root of a release in the
// registry, shows it in an entry the user may correct, points the toolkit at it on opening and
// offers INFO and SET for the release. The procedure owns the control state; a view renders it
// and sends the user's input as Accepted events named after the controls ("?BUTTON:SET91",
// "?DISKLABEL", ...), after storing a typed entry value with SetDiskLabel.
#include <string>
#include <string_view>
#include <vector>

#include "ide/registry_pointing.h"
#include "platform/window_host.h"
#include "util/qnl_disk.h"
#include "util/settings_store.h"
#include "util/window_position_store.h"

namespace zov {

enum class IdeControlKind {
  MenuBar,
  Menu,
  MenuItem,
  Toolbar,
  Box,
  Button,
  String,
  TextArea,
  Prompt,
  Entry
};

// One control of the window. Places are in dialog units; -1 is the layout's default. Colours
// are 0xRRGGBB, -1 for none.
struct IdeControl {
  int number = 0;  // declaration order, from 1
  std::string name;
  IdeControlKind kind = IdeControlKind::Button;
  int x = -1, y = -1, width = -1, height = -1;
  std::string text;
  std::string tip;
  std::string icon;
  bool visible = true;
  std::string font;
  int fontSize = 0;
  bool bold = false;
  int textColor = -1;
  int backColor = -1;
  // Boxes and the toolbar: fill blending to a second colour in a gradient style (0 = none).
  int fillColor = -1;
  int gradientColor = -1;
  int gradientStyle = 0;
  bool transparent = false;
  bool borderLine = true;
};

// Everything the view renders.
struct DisplayOutPutState {
  std::string caption;  // the window's caption
  // The window's place: restored from the window-position store when the window opens (the
  // view applies it), reported by the view when it changes, saved when the window closes.
  WindowGeometry geometry;
  std::string icon = "zov_ggl_zov_red.ico";
  std::string baseFont = "Arial";
  int width = 470;  // the window's current size in dialog units (the view reports resizes)
  int height = 282;
  std::string snapCryptReturnString;  // ?SNAPCRYPTRETURNSTRING: the output text, at most 4999
  std::string diskLabel;              // ?DISKLABEL: the root entry value, at most 254
  std::string banner;                 // made once on opening
  // The control that asked for the focus last, and how many times focus was asked for.
  std::string focus;
  int focusRequests = 0;
  // Notification-area icon of the window.
  bool trayIconShown = false;
  std::string trayTip;
  std::string trayIcon;
  std::vector<IdeControl> controls;  // in declaration order

  IdeControl* Control(std::string_view name);
  const IdeControl* Control(std::string_view name) const;
};

// What the toolkit adapter provides besides rendering.
class DisplayOutPutFacilities {
 public:
  virtual ~DisplayOutPutFacilities() = default;
  // Starts the program anew and ends this process at once.
  virtual void Restart() = 0;
};

class DisplayOutPut : public WindowProcedure, private PointingView {
 public:
  static constexpr std::string_view kName = "DisplayOutPut";
  static constexpr std::string_view kCaption = "ZOVHTTPS SETUP [V28.24]";
  static constexpr std::string_view kTrayTip = "ZOVHTTPS SETUP [V28.24] Command Menu";
  static constexpr std::string_view kSettingsSection = "ZOVSNAPDISK";
  static constexpr std::string_view kSettingsEntry = "DiskLabel";
  static constexpr size_t kOutputLimit = 4999;
  static constexpr size_t kEntryLimit = 254;

  // `releaseCode` is the window's one argument ("c91", "C111", ...).
  DisplayOutPut(std::string_view releaseCode, QNLDisk& disk, SettingsStore& settings,
                WindowPositionStore& positions);

  std::string_view WindowName() const override { return kName; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  void SetFacilities(DisplayOutPutFacilities* facilities) { facilities_ = facilities; }
  // The view stores what the user typed before it sends Accepted for the entry or a button.
  void SetDiskLabel(std::string_view value);
  // The view reports the window's size (dialog units) before it sends Resized.
  void SetWindowSize(int width, int height);
  // The view reports the screen and window sizes of the position check before the window
  // opens, and the window's place whenever it moves or is resized (at the latest before it
  // closes).
  void SetPositionBounds(const PositionBounds& bounds) { bounds_ = bounds; }
  void SetGeometry(const WindowGeometry& geometry) { state_.geometry = geometry; }

  const DisplayOutPutState& State() const { return state_; }
  RegistryPointing& Pointing() { return pointing_; }

 private:
  struct Release {
    std::string_view code, info, set, sw, missing;
  };
  static const Release* FindRelease(std::string_view code);

  void Open();
  void Accepted(const std::string& control);
  void Info(std::string_view code);
  void Set(std::string_view code);
  void PlaceGradient();
  void Focus();
  void RedrawWindow(std::string_view control = {});

  // PointingView
  void SetOutputText(std::string_view text) override;
  void FocusRootEntry() override { Focus(); }
  void Refresh() override { RedrawWindow(); }
  Ui& GetUi() override { return host_->GetUi(); }

  std::string releaseCode_;
  QNLDisk& disk_;
  SettingsStore& settings_;
  WindowPositionStore& positions_;
  // Until the view tells: a full-HD screen and the layout size at two pixels per unit.
  PositionBounds bounds_{1920, 1080, 470, 282, 940, 564};
  RegistryPointing pointing_;
  DisplayOutPutFacilities* facilities_ = nullptr;
  WindowHost* host_ = nullptr;
  DisplayOutPutState state_;
};

}  // namespace zov
