#pragma once
// Building containers for the suites: through the writer (as qzo pack does) or, for damaged
// and hostile records, straight through the table builder.
#include <string>
#include <vector>

#include "containers/qnl_encrypt.h"
#include "platform/container_table.h"

namespace zov::test {

inline constexpr const char* kPasskey = "pmvbrtyhqe817260x92w7x;6nbq;hgtcue;zmpwoiu61t68y";

struct FileItem {
  std::string path;  // "\accessory\bin\"
  std::string name;
  std::string data;
  bool encrypt = false;
};

// Builds a container at the host path with the writer; fails the test on any error.
void BuildContainer(const std::string& hostFile, const std::vector<FileItem>& items,
                    QNLEncrypt* encryptor = nullptr);

struct RawRecord {
  ContainerRecord record;
  std::string blob;
};
void BuildRaw(const std::string& hostFile, std::vector<RawRecord> records);
// A record for a file as the writer would store it (unencrypted), for tampering.
RawRecord PlainRecord(const std::string& path, const std::string& name, const std::string& data);
RawRecord SealedRecord(QNLEncrypt& encryptor, const std::string& path, const std::string& name,
                       const std::string& data);

std::string Deflate(const std::string& data);
uint32_t Checksum(const std::string& data);
// Data of a given size: text-like when `text`, else pseudo-random bytes.
std::string SampleData(size_t size, unsigned seed, bool text);
// Runs one SQL statement on a container file.
void ExecSql(const std::string& hostFile, const std::string& sql);

}  // namespace zov::test
