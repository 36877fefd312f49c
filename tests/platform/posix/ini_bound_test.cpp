// The INI reader on a version list at its bound (1 MiB): one pass, milliseconds, and memory of
// the file's size, however the file is cut into lines. The heap is counted by replacing the
// global allocation functions, so this suite has a program of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "support/temp_env.h"
#include "support/test_platform.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

void Counted(void* p) {
  if (!p || !counting) return;
  const int64_t now = live += static_cast<int64_t>(malloc_usable_size(p));
  int64_t seen = peak;
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void Uncounted(void* p) {
  if (p && counting) live -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

// These are the program's allocation functions: what they hand out comes from malloc, so free is
// the matching release (the compiler cannot see that through the replacement).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  Counted(p);
  return p;
}
void operator delete(void* p) noexcept {
  Uncounted(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Uncounted(p);
  std::free(p);
}
#pragma GCC diagnostic pop

namespace zov::test {
namespace {

constexpr size_t kListBound = size_t{1} << 20;

class IniBoundTest : public ::testing::Test {
 protected:
  // Reads one entry; the peak of the heap above what it was before, and the time taken.
  std::string Read(const std::string& section, const std::string& key, int64_t& heap,
                   double& seconds) {
    const std::string s = section, k = key;
    live = 0;
    peak = 0;
    counting = true;
    const auto start = std::chrono::steady_clock::now();
    std::string value = tp.GetProfile().Read(s, k, "none", "c:\\list.txt");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    counting = false;
    heap = peak;
    return value;
  }
  std::string Host() { return tp.Root() + "/c/list.txt"; }
  TestPlatform tp;
};

TEST_F(IniBoundTest, ListAtItsBoundIsReadInOnePassWithMemoryOfItsSize) {
  // Three shapes of a list of 1 MiB: the most lines a file of that size can have, many
  // sections before the one asked for, and one line that is the whole file.
  std::string shortLines = "[DEFAULT]\r\n";
  while (shortLines.size() < kListBound - 32) shortLines += "a\n";
  shortLines += "ZOVVERSION=28A.00.09\r\n";

  std::string sections;
  for (int i = 0; sections.size() < kListBound - 64; ++i)
    sections += "[S" + std::to_string(i) + "]\r\nk=v\r\n";
  sections += "[DEFAULT]\r\nZOVVERSION=28A.00.09\r\n";

  std::string oneLine = "[DEFAULT]\r\nZOVVERSION=28A.00.09\r\nX=" + std::string(kListBound, 'x');

  struct Case {
    const char* what;
    const std::string& text;
  };
  for (const Case& c : {Case{"short lines", shortLines}, Case{"many sections", sections},
                        Case{"one long line", oneLine}}) {
    SCOPED_TRACE(c.what);
    WriteHostFile(Host(), c.text);
    int64_t heap = 0;
    double seconds = 0;
    EXPECT_EQ(Read("default", "zovversion", heap, seconds), "28A.00.09");
    // The file once, and little besides: never a copy of each line.
    EXPECT_LT(heap, static_cast<int64_t>(c.text.size()) + (64 << 10));
    EXPECT_GE(heap, static_cast<int64_t>(c.text.size()));  // the counting works
    // Generous, so that a slow machine passes; a reader that splits and copies each line of
    // every read (or reads quadratically) does not come near it at this size... only a hang
    // fails.
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(Read("default", "missing", heap, seconds), "none");
    EXPECT_LT(heap, static_cast<int64_t>(c.text.size()) + (64 << 10));
  }
}

}  // namespace
}  // namespace zov::test
