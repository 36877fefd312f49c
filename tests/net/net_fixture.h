#pragma once
// A published release tree, certificates from "zovserve cert", the real server, and a client
// on the test platform that trusts the server's CA through the settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http_window.h"
#include "net/setup_http_client.h"
#include "platform/posix/internet/curl_internet.h"
#include "server_process.h"
#include "support/temp_env.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/config.h"
#include "util/settings_store.h"

namespace zov::test {

// Files of the shared release tree.
struct Published {
  static constexpr const char* kContainerFolder = "updatesc11new/";
  static constexpr const char* kContainer = "zovsetupc11_1.qzo";
  static constexpr const char* kListFolder = "/v28c11/";
  static constexpr const char* kList = "zovversionc11.txt";
  static constexpr size_t kContainerSize = 1300000;
  // Modification time of the served container: 2026-12-10 10:00:00 UTC.
  static constexpr int64_t kContainerTime = 1796896800;
};

class NetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // Shared by the suite.
  static TempDir* shared_;
  static std::string tree_;       // host path of the release tree
  static std::string certDir_;    // the server's CA, certificate and key
  static std::string otherCa_;    // a CA the server's certificate does not come from
  static std::string container_;  // bytes of the published container
  static ServerProcess* server_;

  NetTest();
  void Trust(const std::string& caFile) { store_.PutSetting("Config", "ExtraCaFile", caFile); }
  // The header list and settings the setup uses for a fetch, then the transfer.
  bool Fetch(const std::string& baseUrl, const std::string& folder, const std::string& file,
             int chunk = 262144);
  std::string LocalDir() const { return "d:\\clarion11\\accessory\\qnl\\"; }
  std::string LocalHost(const std::string& file) { return platform_.Host(LocalDir() + file); }
  std::string HostPathOf(const std::string& relative) const { return tree_ + "/" + relative; }

  TestPlatform platform_;
  VirtualDesktop desktop_{platform_.GetClock()};
  SettingsStore store_{platform_.GetRegistry()};
  Config config_{store_};
  CurlInternet internet_;
  SetupHttpClient client_{platform_.Get(), internet_, desktop_, config_};
  // State of the progress window as it closed.
  std::string closingText_;
  int64_t closingPosition_ = -1;
  int64_t closingHigh_ = -1;
  int ticks_ = 0;
};

}  // namespace zov::test
