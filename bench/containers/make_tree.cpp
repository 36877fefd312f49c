// Writes a tree of mixed text and binary files for the extraction benchmark:
//   bench_make_tree DIR [FILES] [MIB]
// Sizes spread from a few hundred bytes to a few MiB; text is source-like, binary mixes
// structured tables with noise so that it compresses about as well as program files do.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A xorshift64 generator; its state must not be zero, because a zero state stays zero, and main
// seeds it with a nonzero constant.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // The top 53 bits divided by 2^53 give a double in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

const std::vector<std::string> kWords = {"PROCEDURE",
                                         "CODE",
                                         "END",
                                         "IF",
                                         "THEN",
                                         "ELSE",
                                         "LOOP",
                                         "RETURN",
                                         "MEMBER",
                                         "MAP",
                                         "CLASS",
                                         "SELF",
                                         "PARENT",
                                         "STRING",
                                         "LONG",
                                         "BYTE",
                                         "Init",
                                         "Kill",
                                         "TakeEvent",
                                         "Access:",
                                         "QNLDisk",
                                         "ZStore",
                                         "Window",
                                         "?Button",
                                         "Level:Benign",
                                         "Level:Notify",
                                         "Record",
                                         "FileName",
                                         "Path",
                                         "=",
                                         "+",
                                         "(",
                                         ")",
                                         ",",
                                         "!",
                                         "0",
                                         "1",
                                         "256",
                                         "'text'",
                                         "#ENDAT",
                                         "#AT(%Window)",
                                         "%Procedure",
                                         "DO",
                                         "ROUTINE",
                                         "EXIT",
                                         "CASE",
                                         "OF",
                                         "OROF",
                                         "ACCEPT"};

// Fills out with exactly size bytes of source-like words: each line begins with 0, 2, 4 or 6
// spaces, a line ends with CRLF once its column passes 60 or on a 1-in-12 draw, and the final
// resize cuts the last word short.
void Text(Rng& r, size_t size, std::string& out) {
  out.clear();
  int column = 0;
  while (out.size() < size) {
    if (column == 0) out.append(2 * (r.Next() % 4), ' ');
    const std::string& w = kWords[r.Next() % kWords.size()];
    out += w;
    column += static_cast<int>(w.size()) + 1;
    if (column > 60 || r.Next() % 12 == 0) {
      out += "\r\n";
      column = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(size);
}

void Binary(Rng& r, size_t size, std::string& out) {
  out.clear();
  while (out.size() < size) {
    uint64_t kind = r.Next() % 4;
    // Each run is 64 to 4159 bytes long, and every kind uses this number differently.
    size_t run = 64 + r.Next() % 4096;
    if (kind == 0) {  // noise (packed resources)
      for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(r.Next()));
    } else if (kind == 1) {  // table of small records
      uint32_t base = static_cast<uint32_t>(r.Next());
      // Each step of 8 writes one 8-byte record, a 4-byte value and 4 fixed bytes, so the values
      // rise by 32 from record to record.
      for (size_t i = 0; i < run; i += 8) {
        uint32_t v = base + static_cast<uint32_t>(i * 4);
        out.append(reinterpret_cast<const char*>(&v), 4);
        // The count of 4 is passed explicitly because the literal begins with NUL bytes, and an
        // append without a length would stop at the first one.
        out.append("\0\0\x10\x40", 4);
      }
    } else if (kind == 2) {  // zero padding
      // Padding and embedded strings take only half and a quarter of run, so these parts are
      // shorter than noise and tables.
      out.append(run / 2, '\0');
    } else {  // embedded strings
      std::string t;
      Text(r, run / 4, t);
      out += t;
    }
  }
  out.resize(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_make_tree DIR [FILES] [MIB]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path root = argv[1];
  // atoi and atof give 0 for text that is not a number, and zero files leaves the weights empty,
  // so no files are written.
  int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  double mib = argc > 3 ? std::atof(argv[3]) : 200;
  // The fixed seed and the fixed order of draws make each run with the same arguments write the
  // same tree; adding or moving a draw changes every file after it.
  Rng r{0x9E3779B97F4A7C15ull};
  // Log-normal sizes, scaled to the total asked for.
  std::vector<double> weights(static_cast<size_t>(files));
  double sum = 0;
  for (double& w : weights) {
    // This is the Box-Muller transform: it turns two uniform draws into a normal value, scaled by
    // 1.6 and exponentiated into a log-normal weight; the 1e-12 keeps log away from zero.
    double u1 = r.Unit() + 1e-12, u2 = r.Unit();
    w = std::exp(1.6 * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2));
    sum += w;
  }
  const char* folders[] = {"accessory/bin",    "accessory/libsrc/win", "accessory/template/win",
                           "accessory/images", "accessory/resources",  "qnlapps",
                           "qnlapps/data",     "accessory/documents"};
  std::string data;
  uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    // Each file gets its weight's share of the total, plus 1 so that no file is empty; with 2000
    // files and 200 MiB, a weight equal to the mean gives 104857.6, which becomes 104,858 bytes,
    // and because the shares are truncated, the total printed can differ a little from the total
    // asked for.
    size_t size = static_cast<size_t>(weights[static_cast<size_t>(i)] / sum * mib * 1048576.0) + 1;
    bool text = r.Next() % 2 == 0;
    if (text)
      Text(r, size, data);
    else
      Binary(r, size, data);
    // The modulus of 8 matches the 8 entries of folders.
    fs::path dir = root / folders[r.Next() % 8];
    fs::create_directories(dir);
    char name[64];
    // Text files get the .clw extension and binary files get .dll; the five-digit index keeps the
    // names unique and in order.
    std::snprintf(name, sizeof name, "file%05d.%s", i, text ? "clw" : "dll");
    std::ofstream(dir / name, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    total += data.size();
  }
  std::printf("%d files, %.1f MiB in %s\n", files, static_cast<double>(total) / 1048576.0,
              root.c_str());
  return 0;
}
