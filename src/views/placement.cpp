/*
 * Helpers that place a widget on screen and convert its place between pixels and the dialog units
 * a WindowGeometry holds. MoveOnScreen clamps a target point into a screen's available area.
 * RestorePlacement fetches a stored geometry and applies it through MoveOnScreen. SavePlacement
 * stores what GeometryOf measures.
 */
#include "views/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "util/window_position_store.h"

namespace zov::qt {

void MoveOnScreen(QWidget& widget, const QPoint& at) {
  // The screen under the point comes first, then the widget's own screen, then the primary one;
  // with none at all the point is used unclamped.
  QScreen* screen = QGuiApplication::screenAt(at);
  if (screen == nullptr) screen = widget.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    widget.move(at);
    return;
  }
  const QRect area = screen->availableGeometry();
  // The frame is known once the window is shown; before that the widget's own size stands in.
  const QSize frame = widget.isVisible() ? widget.frameGeometry().size() : widget.size();
  QPoint p = at;
  // Example: available x 0..1920, frame 400 wide, target x 1700 gives 1520. The left check runs
  // after this one, so the left edge wins when the frame is wider than the area.
  if (p.x() + frame.width() > area.x() + area.width())
    p.setX(area.x() + area.width() - frame.width());
  if (p.y() + frame.height() > area.y() + area.height())
    p.setY(area.y() + area.height() - frame.height());
  if (p.x() < area.x()) p.setX(area.x());
  if (p.y() < area.y()) p.setY(area.y());
  widget.move(p);
}

void RestorePlacement(QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                      std::string_view procedure) {
  if (store == nullptr) return;
  QScreen* screen = widget.screen() != nullptr ? widget.screen() : QGuiApplication::primaryScreen();
  PositionBounds bounds;
  if (screen != nullptr) {
    bounds.screenWidthPx = screen->geometry().width();
    bounds.screenHeightPx = screen->geometry().height();
  }
  bounds.windowWidthDu = du.ToX(widget.width());
  bounds.windowHeightDu = du.ToY(widget.height());
  bounds.windowWidthPx = widget.width();
  bounds.windowHeightPx = widget.height();
  WindowGeometry g;
  // When the store holds nothing for this procedure, the widget keeps its current size and place.
  if (!store->FetchWindowPosition(procedure, bounds, g)) return;
  if (g.hasSize) widget.resize(du.X(g.width), du.Y(g.height));
  if (g.hasPosition) MoveOnScreen(widget, QPoint(du.X(g.x), du.Y(g.y)));
  if (g.maximized) widget.setWindowState(widget.windowState() | Qt::WindowMaximized);
}

void SavePlacement(const QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                   std::string_view procedure) {
  if (store == nullptr) return;
  store->SaveWindowPosition(procedure, GeometryOf(widget, du));
}

WindowGeometry GeometryOf(const QWidget& widget, const DialogUnits& du) {
  const bool maximized = widget.isMaximized();
  // While maximized, the normal rectangle's corner and size are used, so reopening restores the
  // unmaximized window plus the maximized flag.
  const QRect normal = maximized ? widget.normalGeometry() : widget.geometry();
  const QPoint pos = maximized ? normal.topLeft() : widget.pos();
  WindowGeometry g;
  g.x = du.ToX(pos.x());
  g.y = du.ToY(pos.y());
  g.width = du.ToX(normal.width());
  g.height = du.ToY(normal.height());
  g.maximized = maximized;
  g.minimized = widget.isMinimized();
  g.hasPosition = g.hasSize = true;
  return g;
}

}  // namespace zov::qt
