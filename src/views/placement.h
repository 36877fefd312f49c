#pragma once
// A window's place through the window-position store: pixels of the widget converted to and
// from dialog units of its font.
#include <string_view>

#include "platform/qt/dialog_units.h"

#include "util/window_position_store.h"

class QWidget;

namespace zov::qt {

void RestorePlacement(QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                      std::string_view procedure);
// The widget's place in dialog units (its normal place while maximized).
WindowGeometry GeometryOf(const QWidget& widget, const DialogUnits& du);
void SavePlacement(const QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                   std::string_view procedure);

}  // namespace zov::qt
