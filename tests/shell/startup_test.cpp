// The program-wide objects are created in order and released in reverse order. The objects are
// watched on the heap: this test program replaces the global allocation functions, so the order
// in which the objects' own blocks are taken and given back is what is checked.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/test_platform.h"

namespace {

// A plain log, since recording must not allocate.
struct HeapLog {
  static constexpr size_t kMax = 1 << 16;
  bool watching = false;
  size_t count = 0;
  bool overflow = false;
  char kind[kMax];
  std::uintptr_t block[kMax];
  // The block's address as a number: only its identity matters.
  void Note(char k, std::uintptr_t p) {
    if (!watching || p == 0) return;
    if (count == kMax) {
      overflow = true;
      return;
    }
    kind[count] = k;
    block[count++] = p;
  }
};
HeapLog heap;

void* Take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  heap.Note('+', reinterpret_cast<std::uintptr_t>(p));
  return p;
}
void* TakeAligned(std::size_t size, std::align_val_t al) {
  const auto a = static_cast<std::size_t>(al);
#if defined(_WIN32)
  // Windows's C library has no aligned_alloc; its aligned blocks go back with _aligned_free.
  void* p = _aligned_malloc(size == 0 ? 1 : size, a);
#else
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
#endif
  heap.Note('+', reinterpret_cast<std::uintptr_t>(p));
  return p;
}
// This file replaces the global allocation functions with malloc and free, so an optimising
// build sees free() reached from operator delete and takes it for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void Give(void* p) noexcept {
  heap.Note('-', reinterpret_cast<std::uintptr_t>(p));
  std::free(p);
}
void GiveAligned(void* p) noexcept {
#if defined(_WIN32)
  heap.Note('-', reinterpret_cast<std::uintptr_t>(p));
  _aligned_free(p);
#else
  Give(p);
#endif
}

}  // namespace

// Every form of the global allocation functions, so that no block crosses between ours and the
// library's.
void* operator new(std::size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Take(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Take(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Take(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = TakeAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = TakeAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return TakeAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return TakeAligned(n, a);
}
void operator delete(void* p) noexcept {
  Give(p);
}
void operator delete[](void* p) noexcept {
  Give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Give(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  GiveAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  GiveAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  GiveAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  GiveAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  GiveAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  GiveAligned(p);
}

namespace zov {
namespace {

// The objects named by their blocks, in the order the log first gives each block in the way
// asked: the last "+" of a block up to `end` (a block can be reused before its object takes it),
// or the first "-" from `begin` on.
std::vector<std::string> Order(const std::vector<std::pair<std::string, const void*>>& objects,
                               char kind, size_t begin, size_t end) {
  std::vector<std::pair<size_t, std::string>> seen;
  for (const auto& [name, block] : objects) {
    size_t at = SIZE_MAX;
    for (size_t i = begin; i < end; ++i)
      if (heap.kind[i] == kind && heap.block[i] == reinterpret_cast<std::uintptr_t>(block)) {
        at = i;
        if (kind == '-') break;
      }
    seen.emplace_back(at, name);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> names;
  for (const auto& [at, name] : seen) names.push_back(at == SIZE_MAX ? "(not seen) " + name : name);
  return names;
}

TEST(ProgramObjects, CreatedInOrderReleasedInReverse) {
  test::TestPlatform tp;
  std::vector<std::pair<std::string, const void*>> objects;
  size_t made = 0;
  {
    heap.count = 0;
    heap.watching = true;
    auto program = std::make_unique<ProgramObjects>(tp.Get());
    heap.watching = false;
    made = heap.count;
    objects = {{"error reporter", &program->Reporter()},
               {"window-position store", &program->Positions()},
               {"QnlIni", &program->Ini()},
               {"QNLDisk", &program->Disk()},
               {"request codes", &program->RequestCodes()},
               {"Config", &program->GetConfig()}};
    EXPECT_EQ(program->Ini().AppName(), "zovhttpssetup28");
    EXPECT_EQ(program->Positions().BaseKey(), "software\\zov\\zovhttpssetup");
    EXPECT_EQ(program->Ini().Settings().BaseKey(), "software\\zov\\zovhttpssetup");
    EXPECT_EQ(program->RequestCodes(), "OKD$GSF$");

    heap.watching = true;
    program.reset();
    heap.watching = false;
  }
  ASSERT_FALSE(heap.overflow);
  EXPECT_EQ(Order(objects, '+', 0, made),
            (std::vector<std::string>{"error reporter", "window-position store", "QnlIni",
                                      "QNLDisk", "request codes", "Config"}));
  EXPECT_EQ(Order(objects, '-', made, heap.count),
            (std::vector<std::string>{"Config", "request codes", "QNLDisk", "QnlIni",
                                      "window-position store", "error reporter"}));
}

}  // namespace
}  // namespace zov
