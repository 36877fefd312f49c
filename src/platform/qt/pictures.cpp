#include "platform/qt/pictures.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <algorithm>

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

QPixmap Render(const QString& path, QSize size) {
  QSvgRenderer renderer(path);
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p);
  return pm;
}

// An icon drawn from its picture at the size asked for, when it is first asked for: building
// a window's toolbar then costs nothing before the window is shown (the start-up splash is
// waiting behind it), and every size is drawn for its own pixel grid.
class PictureIconEngine : public QIconEngine {
 public:
  explicit PictureIconEngine(QString path) : path_(std::move(path)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    painter->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1);
  }

  // The icon asks for the size in device pixels already (the logical size times the scale).
  QPixmap scaledPixmap(const QSize& pixels, QIcon::Mode mode, QIcon::State, qreal scale) override {
    if (pixels.isEmpty()) return QPixmap();
    const QString key = QStringLiteral("zovicon:%1:%2x%3:%4")
                            .arg(path_)
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(static_cast<int>(mode));
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    pm = Render(path_, pixels);
    if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
      QStyleOption option;
      option.palette = QApplication::palette();
      pm = QApplication::style()->generatedIconPixmap(mode, pm, &option);
    }
    pm.setDevicePixelRatio(scale);
    QPixmapCache::insert(key, pm);
    return pm;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    const int side = std::min(size.width(), size.height());
    return {side, side};
  }

  // The sizes the program shows; the window system's icon is taken at these.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {{16, 16}, {20, 20}, {24, 24}, {32, 32}, {48, 48}};
  }

  QString key() const override { return QStringLiteral("zovpicture"); }
  QIconEngine* clone() const override { return new PictureIconEngine(path_); }

 private:
  QString path_;
};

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
  return Render(path, size);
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
  return QIcon(new PictureIconEngine(path));
}

}  // namespace zov::qt
