#pragma once
// A window's place through the window-position store: pixels of the widget converted to and
// from dialog units of its font.
#include <string_view>

#include "platform/qt/dialog_units.h"

#include "util/window_position_store.h"

class QPoint;
class QWidget;

namespace zov::qt {

// Moves a top-level widget's frame to `at` (pixels), or, where that would leave part of it off
// the available area of the screen, just far enough inside it (the left and top edges win when
// the window is larger than the area), so no saved or fixed place hides a window's controls.
void MoveOnScreen(QWidget& widget, const QPoint& at);

void RestorePlacement(QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                      std::string_view procedure);
// The widget's place in dialog units (its normal place while maximized).
WindowGeometry GeometryOf(const QWidget& widget, const DialogUnits& du);
void SavePlacement(const QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                   std::string_view procedure);

}  // namespace zov::qt
