#pragma once
// Containers as SQLite databases: table ZStore with the twelve fields in their order and the
// BLOB column ZST:FILEDATA, ZST:ID as the row number (highest + 1 from 1), a unique index on
// (ZST:FILEPATH, ZST:FILENAME) and a non-unique one on ZST:FILENAME, both ignoring letter case
// as Windows file names do. The application id and user version mark the file as a container.
#include <memory>

#include "platform/container_table.h"
#include "platform/files.h"

namespace zov {

namespace sqlite_container {
constexpr int32_t kApplicationId = 0x5A4F5651;  // "ZOVQ"
constexpr int32_t kFormatVersion = 1;
}  // namespace sqlite_container

class SqliteContainerTable : public ContainerTable {
 public:
  // With `files`, names are Windows-form paths mapped through it; without, host paths.
  explicit SqliteContainerTable(Files* files = nullptr);
  ~SqliteContainerTable() override;

  void SetName(std::string_view path) override;
  const std::string& Name() const override { return name_; }
  bool Open() override;
  void Close() override;
  bool IsOpen() const override;
  int64_t Records() override;
  bool FetchById(int32_t id, ContainerRecord& record) override;
  bool SetOrder(ContainerKey key) override;
  bool Next(ContainerRecord& record) override;
  int64_t BlobSize() override;
  int64_t ReadBlobAt(int64_t offset, void* buffer, int64_t size) override;

 private:
  struct Impl;
  Files* files_;
  std::string name_{container::kDefaultFileName};
  std::unique_ptr<Impl> impl_;
};

class SqliteContainerBuilder : public ContainerTableBuilder {
 public:
  // With `replace`, Create accepts an existing file and Commit replaces it in one step.
  explicit SqliteContainerBuilder(Files* files = nullptr, bool replace = false);
  ~SqliteContainerBuilder() override;

  bool Create(std::string_view path) override;
  bool Insert(ContainerRecord& record, std::string_view blob) override;
  bool Commit() override;
  void Abandon() override;

 private:
  struct Impl;
  Files* files_;
  bool replace_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov
