// Renders the program's pictures for the Windows resources: an icon file with several sizes
// (32-bit images, the largest as PNG as the system expects it) or one PNG of a given size.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <vector>

namespace {

// The SVG is drawn to fill the whole image at whatever width and height are given. The transparent
// fill leaves undrawn pixels with alpha 0, and Dib then masks them.
QImage Render(QSvgRenderer& svg, int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  return image;
}

// Little-endian, low byte first, as the icon and bitmap headers require.
void Put16(QByteArray& out, int v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(QByteArray& out, quint32 v) {
  Put16(out, static_cast<int>(v & 0xFFFF));
  Put16(out, static_cast<int>(v >> 16));
}

// An icon image as a device-independent bitmap: header, colours bottom-up, then the mask.
QByteArray Dib(const QImage& image) {
  // Only the width is read because callers pass square images. The header height is n*2 because an
  // icon bitmap counts its colour rows and its mask rows together. At n=32 the result is 40 header
  // bytes, then 4096 colour bytes, then 128 mask bytes.
  const int n = image.width();
  QByteArray out;
  Put32(out, 40);
  Put32(out, static_cast<quint32>(n));
  Put32(out, static_cast<quint32>(n * 2));
  Put16(out, 1);
  Put16(out, 32);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  for (int y = n - 1; y >= 0; --y)
    for (int x = 0; x < n; ++x) {
      const QRgb c = image.pixel(x, y);
      out.append(static_cast<char>(qBlue(c)));
      out.append(static_cast<char>(qGreen(c)));
      out.append(static_cast<char>(qRed(c)));
      out.append(static_cast<char>(qAlpha(c)));
    }
  // Each mask row is padded to whole 32-bit words: at n=48 a row is ((48+31)/32)*4 = 8 bytes.
  const int maskRow = ((n + 31) / 32) * 4;
  for (int y = n - 1; y >= 0; --y) {
    QByteArray row(maskRow, '\0');
    // A bit is set, most significant first, for each fully transparent pixel.
    for (int x = 0; x < n; ++x)
      if (qAlpha(image.pixel(x, y)) == 0)
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out.append(row);
  }
  return out;
}

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

int Usage() {
  std::fprintf(stderr,
               "usage: picture_pack ico OUT.ico PICTURE.svg SIZE...\n"
               "       picture_pack png OUT.png PICTURE.svg WIDTH HEIGHT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 5) return Usage();
  const QString kind = QString::fromLocal8Bit(argv[1]);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[3]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "picture_pack: %s is not a picture\n", argv[3]);
    return 1;
  }
  QByteArray out;
  // png takes exactly width and height; ico takes every argument from the fourth on as one size.
  if (kind == "png" && argc == 6) {
    out = Png(Render(svg, atoi(argv[4]), atoi(argv[5])));
  } else if (kind == "ico") {
    std::vector<QByteArray> images;
    std::vector<int> sizes;
    for (int i = 4; i < argc; ++i) {
      const int size = atoi(argv[i]);
      // Sizes are limited to 1..256 because the directory's width and height bytes can only say
      // 256 by storing 0.
      if (size < 1 || size > 256) return Usage();
      const QImage image = Render(svg, size, size);
      images.push_back(size >= 256 ? Png(image) : Dib(image));
      sizes.push_back(size);
    }
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<int>(images.size()));
    // The first image starts after the 6-byte header and one 16-byte entry per image: with three
    // sizes it starts at byte 54.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      out.append(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
      out.append(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
      // Colour count and reserved byte, both zero for 32-bit images.
      out.append('\0');
      out.append('\0');
      Put16(out, 1);
      Put16(out, 32);
      Put32(out, static_cast<quint32>(images[i].size()));
      Put32(out, offset);
      offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images) out.append(image);
  } else {
    return Usage();
  }
  QFile file(QString::fromLocal8Bit(argv[2]));
  // A short write counts as a failure, the same as a file that cannot be opened.
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
    std::fprintf(stderr, "picture_pack: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
