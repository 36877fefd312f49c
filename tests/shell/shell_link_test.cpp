#include "shell/shell_link.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

ShellLink Sample(std::string target) {
  ShellLink link;
  link.target = std::move(target);
  link.workingDir = "d:\\clarion11\\accessory\\bin\\";
  link.description = "@ ZOV (c11) Project Builder";
  link.iconLocation = "%SystemDrive%\\clarion11\\accessory\\bin\\qnlcmp.exe";
  return link;
}

TEST(ShellLinkTest, HeaderAndLinkInfoFollowTheFormat) {
  const std::string bytes = EncodeShellLink(Sample("d:\\clarion11\\accessory\\bin\\qnlcmp.exe"));
  ASSERT_GT(bytes.size(), 0x4Cu);
  EXPECT_EQ(U32(bytes, 0), 0x4Cu);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  EXPECT_EQ(bytes.substr(4, 16), std::string(reinterpret_cast<const char*>(clsid), 16));
  EXPECT_EQ(U32(bytes, 0x14), 0x40D6u);  // LinkInfo, name, working dir, icon, Unicode, ExpIcon
  EXPECT_EQ(U32(bytes, 0x3C), 1u);       // shown normally
  // LinkInfo right after the header: ANSI header, a local base path at its offset.
  const size_t info = 0x4C;
  EXPECT_EQ(U32(bytes, info + 4), 0x1Cu);
  EXPECT_EQ(U32(bytes, info + 8), 1u);
  const size_t base = info + U32(bytes, info + 0x10);
  EXPECT_EQ(std::string(bytes.c_str() + base), "d:\\clarion11\\accessory\\bin\\qnlcmp.exe");
  // The first string of StringData: the description as UTF-16LE, counted in characters.
  const size_t name = info + U32(bytes, info);
  EXPECT_EQ(static_cast<uint8_t>(bytes[name]), 27);
  EXPECT_EQ(bytes.substr(name + 2, 4), std::string("@\0 \0", 4));
  // Icon-environment block, then the terminal block.
  EXPECT_EQ(U32(bytes, bytes.size() - 4 - 0x314), 0x314u);
  EXPECT_EQ(U32(bytes, bytes.size() - 4 - 0x310), 0xA0000007u);
  EXPECT_EQ(U32(bytes, bytes.size() - 4), 0u);
}

TEST(ShellLinkTest, NonAsciiTargetRoundTripsThroughTheUnicodeForm) {
  ShellLink in = Sample("d:\\cl\xC3\xA4rion 10\\qnlcmp.exe");
  in.fileSize = 1234;
  in.writeTime = FileTimeFromUnix(0, 0);
  const std::string bytes = EncodeShellLink(in);
  const size_t info = 0x4C;
  EXPECT_EQ(U32(bytes, info + 4), 0x24u);
  // Read as any reader of the format does: the Unicode local base path at the offset in the
  // LinkInfo header's eighth field, beside the ANSI one.
  const size_t wide = info + U32(bytes, info + 0x1C);
  EXPECT_EQ(
      bytes.substr(wide, 50),
      std::string(
          "d\0:\0\\\0c\0l\0\xE4\0r\0i\0o\0n\0 \0001\0000\0\\\0q\0n\0l\0c\0m\0p\0.\0e\0x\0e\0\0\0",
          50));
  ShellLink out;
  ASSERT_TRUE(DecodeShellLink(bytes, out));
  EXPECT_EQ(out.target, in.target);
  EXPECT_EQ(out.workingDir, in.workingDir);
  EXPECT_EQ(out.description, in.description);
  EXPECT_EQ(out.iconLocation, in.iconLocation);
  EXPECT_EQ(out.iconEnvironment, in.iconLocation);
  EXPECT_EQ(out.fileSize, 1234u);
  EXPECT_EQ(out.writeTime, 116444736000000000ull);
}

TEST(ShellLinkTest, DamagedFilesAreRejected) {
  const std::string good = EncodeShellLink(Sample("c:\\x.exe"));
  ShellLink out;
  EXPECT_FALSE(DecodeShellLink(good.substr(0, 0x40), out));
  EXPECT_FALSE(DecodeShellLink(good.substr(0, good.size() - 10), out));
  std::string wrongClsid = good;
  wrongClsid[4] = 0x02;
  EXPECT_FALSE(DecodeShellLink(wrongClsid, out));
  EXPECT_TRUE(DecodeShellLink(good, out));
}

}  // namespace
}  // namespace zov
