#pragma once
// The registry behaviour every adapter shares with Windows, as one table of cases run against
// each adapter: a suite instantiates RegistryBehaviour with the adapters it has.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/registry.h"

namespace zov::test {

// One store of registry data (a folder of hives, a Wine prefix) and connections to it.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  // A new connection to the same data.
  virtual std::unique_ptr<Registry> Open() = 0;
  // Where a write to HKEY_CLASSES_ROOT lands, and whether HKEY_CLASSES_ROOT shows the user's
  // classes over the machine's.
  virtual Hive ClassesWriteHive() const = 0;
  virtual bool MergesUserClasses() const = 0;
};

struct RegistryAdapter {
  std::string name;
  // A store for one test; null, with `skip` set, when the adapter cannot run here.
  std::function<std::unique_ptr<RegistryStore>(std::string& skip)> make;
};

// Test names and messages show the adapter's name.
inline void PrintTo(const RegistryAdapter& adapter, std::ostream* os) {
  *os << adapter.name;
}

inline std::string AdapterName(const ::testing::TestParamInfo<RegistryAdapter>& info) {
  return info.param.name;
}

class RegistryBehaviour : public ::testing::TestWithParam<RegistryAdapter> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A key path of this test: stores may be shared, so every test works below its own key.
  std::string K(std::string_view sub = {}) const;
  // The same below Software\Classes (K for HKEY_CLASSES_ROOT is C).
  std::string C(std::string_view sub = {}) const;

  std::unique_ptr<RegistryStore> store_;
  std::unique_ptr<Registry> reg_;
  std::string base_;
};

}  // namespace zov::test
