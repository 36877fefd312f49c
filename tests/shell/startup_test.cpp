// The program-wide objects are created in order and released in reverse order.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "support/test_platform.h"

namespace zov {
namespace {

TEST(ProgramObjects, CreatedInOrderReleasedInReverse) {
  test::TestPlatform tp;
  std::vector<std::string> trace;
  {
    ProgramObjects objects(tp.Get(), &trace);
    EXPECT_EQ(objects.Ini().AppName(), "zovhttpssetup28");
    EXPECT_EQ(objects.Positions().BaseKey(), "software\\zov\\zovhttpssetup");
    EXPECT_EQ(objects.Ini().Settings().BaseKey(), "software\\zov\\zovhttpssetup");
    EXPECT_EQ(objects.RequestCodes(), "OKD$GSF$");
  }
  const std::vector<std::string> names = {"error reporter", "window-position store", "QnlIni",
                                          "QNLDisk",        "request codes",         "Config"};
  ASSERT_EQ(trace.size(), names.size() * 2);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(trace[i], "create " + names[i]);
    EXPECT_EQ(trace[trace.size() - 1 - i], "release " + names[i]);
  }
}

}  // namespace
}  // namespace zov
