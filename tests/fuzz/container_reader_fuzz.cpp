// The container reader and the extraction engine on an arbitrary file: listing, counting and
// extracting every record into a fresh target folder, as "qzo list" and "qzo extract" do.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "containers/qnl_disk_ex.h"
#include "containers/qnl_encrypt.h"
#include "containers/qnl_zstore.h"
#include "containers/zstore_record.h"
#include "fuzz_env.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/table/sqlite_container_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  auto& env = zov::fuzz::FuzzEnv::Get();
  const std::string container = env.Root() + "/input.qzo";
  const std::string target = env.DriveC() + "/target";
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::remove(container + "-journal", ec);
  fs::remove(container + "-wal", ec);
  fs::remove(container + "-shm", ec);
  fs::create_directories(target, ec);
  zov::fuzz::FuzzEnv::WriteFile(container, data, size);

  {  // list
    zov::SqliteContainerTable table;
    zov::ZStoreRecord record{};
    zov::QNLZStore reader;
    table.SetName(container);
    if (!table.Open()) return 0;
    reader.Init(&table, sizeof record, &record);
    reader.RecordCount(true);
    reader.RecordCount(false);
    for (bool ok = reader.First(zov::ContainerKey::PathAndName, false); ok; ok = reader.Next()) {
      zov::FieldText(record.filePath);
      zov::FieldText(record.fileName);
    }
  }
  {  // extract
    zov::SqliteContainerTable table;
    zov::ZStoreRecord record{};
    zov::QNLZStore reader;
    table.SetName(container);
    if (!table.Open()) return 0;
    reader.Init(&table, sizeof record, &record);
    zov::OpenSslCrypto crypto;
    zov::QNLEncrypt enc(crypto);
    zov::QNLDiskEx engine(env.Platform().Get());
    engine.SetEncryptionObject(&enc, false, "fuzz passkey");
    engine.SetQZOObject(&reader, true, "");
    engine.Decontainerize("c:\\target\\", [](const zov::QNLDiskEx::RecordReport&) {});
  }
  // Nothing lands outside the target: the input file and the two folders are all there is.
  for (const auto& entry : fs::directory_iterator(env.Root())) {
    std::string name = entry.path().filename().string();
    if (name != "c" && name != "dosdevices" && name != "registry" && name.rfind("input.qzo", 0))
      std::abort();
  }
  for (const auto& entry : fs::directory_iterator(env.DriveC()))
    if (entry.path().filename() != "target") std::abort();
  return 0;
}
