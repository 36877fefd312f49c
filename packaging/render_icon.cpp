// Renders the program's own picture as the PNG icons of the desktop's icon theme, at build time:
//   zov_render_icon PICTURE.svg OUTDIR SIZE...   writes OUTDIR/SIZExSIZE.png for each SIZE
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: zov_render_icon PICTURE.svg OUTDIR SIZE...\n", stderr);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QSvgRenderer picture(QString::fromLocal8Bit(argv[1]));
  if (!picture.isValid()) {
    std::fprintf(stderr, "zov_render_icon: %s is not a picture\n", argv[1]);
    return 1;
  }
  const QString outDir = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) {
      std::fprintf(stderr, "zov_render_icon: bad size %s\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      picture.render(&painter);
    }
    const QString file = outDir + QStringLiteral("/%1x%1.png").arg(size);
    if (!image.save(file, "PNG")) {
      std::fprintf(stderr, "zov_render_icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
