/*
 * Checks that PosixPlatform puts its registry hives and drive map where the environment says, and
 * that ClockPosix follows TZ for local offsets and keeps monotonic time across a sleep.
 */
#include "platform/posix/posix_platform.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "env_guard.h"
#include "platform/posix/clock_posix.h"
#include "support/temp_env.h"
#include "support/virtual_desktop.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

TEST(PosixPlatform, TakesItsFoldersFromTheEnvironment) {
  TempDir tmp;
  fs::create_directories(tmp / "dos");
  fs::create_directories(tmp / "drive");
  // A link named k: in the drive map folder is what makes drive k resolve to tmp/drive.
  fs::create_symlink(tmp / "drive", tmp / "dos/k:");
  EnvGuard registryDir("ZOV_REGISTRY_DIR", tmp / "reg");
  EnvGuard dosDevices("ZOV_DOSDEVICES", tmp / "dos");

  PosixPlatform posix;
  Platform& p = posix.Get();
  ASSERT_TRUE(p.registry.WriteString(Hive::CurrentUser, "Software\\zov", "x", "1"));
  EXPECT_TRUE(HostExists(tmp / "reg/user.db"));
  ASSERT_TRUE(p.files.WriteAll("k:\\file.txt", "k"));
  EXPECT_EQ(ReadHostFile(tmp / "drive/file.txt"), "k");
  ASSERT_TRUE(p.profile.Write("s", "k", "v", "k:\\p.ini"));
  // The section, key and file name are given in other letter case than when written, and they
  // still match.
  EXPECT_EQ(p.profile.Read("S", "K", "", "k:\\P.INI"), "v");
  EXPECT_GT(p.clock.UnixNow(), 1700000000);
}

TEST(ClockPosix, LocalTimeFollowsTheTimeZone) {
  EnvGuard tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // The TZ guard has to come first, because the clock takes the zone when it is constructed.
  ClockPosix clock;  // reads the zone when made
  EXPECT_EQ(clock.UtcOffsetAt(UnixFromCivil(2026, 1, 15)), 3600);
  EXPECT_EQ(clock.UtcOffsetAt(UnixFromCivil(2026, 7, 15)), 7200);

  DateTime utc = clock.NowUtc();
  const int64_t now = clock.UnixNow();
  const int64_t fromFields =
      UnixFromCivil(utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second);
  EXPECT_LE(fromFields, now);
  EXPECT_GE(fromFields, now - 5);

  const int64_t before = clock.MonotonicMs();
  clock.SleepMs(20);
  EXPECT_GE(clock.MonotonicMs() - before, 20);
}

}  // namespace
}  // namespace zov::test
