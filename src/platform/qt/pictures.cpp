#include "platform/qt/pictures.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace zov::qt {

namespace {

QString Normalised(std::string_view name) {
  QString n =
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).trimmed().toLower();
  if (n.startsWith(QLatin1Char('~'))) n.remove(0, 1);
  for (const char* ext : {".ico", "_ico", ".jpg", "_jpg", ".bmp", "_bmp", ".png", "_png"}) {
    if (n.endsWith(QLatin1String(ext))) {
      n.chop(4);
      break;
    }
  }
  return n;
}

// The menu bitmaps are plain colour swatches.
bool BitmapColour(const QString& n, QColor& colour) {
  if (n == QLatin1String("firebrick")) {
    colour = QColor(178, 34, 34);
    return true;
  }
  if (n == QLatin1String("steelblue")) {
    colour = QColor(70, 130, 180);
    return true;
  }
  return false;
}

QPixmap Swatch(const QColor& colour, QSize size) {
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.fillRect(QRect(QPoint(0, 0), size), colour.darker(140));
  p.fillRect(QRect(1, 1, size.width() - 2, size.height() - 2), colour);
  return pm;
}

}  // namespace

QString PicturePath(std::string_view name) {
  const QString path = QStringLiteral(":/zov/") + Normalised(name) + QStringLiteral(".svg");
  return QFile::exists(path) ? path : QString();
}

QPixmap Picture(std::string_view name, QSize size) {
  QColor colour;
  if (BitmapColour(Normalised(name), colour)) return Swatch(colour, size);
  const QString path = PicturePath(name);
  if (path.isEmpty()) return QPixmap();
  QSvgRenderer renderer(path);
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p);
  return pm;
}

QIcon Icon(std::string_view name) {
  QColor colour;
  if (BitmapColour(Normalised(name), colour)) {
    QIcon icon;
    icon.addPixmap(Swatch(colour, QSize(16, 16)));
    icon.addPixmap(Swatch(colour, QSize(32, 32)));
    return icon;
  }
  const QString path = PicturePath(name);
  if (path.isEmpty()) return QIcon();
  // Rendered at the sizes the program shows, so each is drawn for its own pixel grid.
  QIcon icon;
  for (int s : {16, 20, 24, 32, 48}) icon.addPixmap(Picture(name, QSize(s, s)));
  return icon;
}

}  // namespace zov::qt
