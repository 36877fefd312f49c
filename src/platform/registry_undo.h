#pragma once
// The change groups of a registry that keeps no transactions of its own (Windows, whose
// transacted registry programs no longer use, and Wine): while a group of a hive is open, what
// each change is about to replace is kept (values, the keys it creates, the subtrees it deletes;
// at most a set number of bytes), and dropping the group puts it all back, newest first. Other
// programs see the changes as they are made.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace zov {

// "part\part" of a key path's parts, and "HKEY_...\part\part" of a key for messages.
std::string JoinKey(const std::vector<std::string>& parts);
std::string KeyText(Hive hive, std::string_view key);

// An outcome with the error of the port's model: code 0 for success.
struct RegistryOutcome {
  int code = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

// What the undo needs of a registry: its own operations, each giving the system's status (0 for
// success, kFileNotFound for a missing key or value), and the error of a failed one.
class RawRegistry {
 public:
  virtual ~RawRegistry() = default;
  virtual uint32_t ReadValue(Hive hive, std::string_view key, std::string_view name,
                             RegValue& out) = 0;
  virtual uint32_t WriteValue(Hive hive, std::string_view key, std::string_view name,
                              const RegValue& value) = 0;
  virtual uint32_t RemoveValue(Hive hive, std::string_view key, std::string_view name) = 0;
  virtual uint32_t FindKey(Hive hive, std::string_view key) = 0;
  virtual uint32_t MakeKey(Hive hive, std::string_view key) = 0;
  virtual uint32_t RemoveKey(Hive hive, std::string_view key) = 0;
  virtual uint32_t ListValues(Hive hive, std::string_view key, std::vector<RegNamedValue>& out) = 0;
  virtual uint32_t ListSubKeys(Hive hive, std::string_view key, std::vector<std::string>& out) = 0;
  virtual RegistryOutcome KeyOutcome(uint32_t status, Hive hive, std::string_view key,
                                     std::string_view action) = 0;
  // A value was put back (Windows tells the running programs of a changed environment).
  virtual void ValueRestored(Hive, std::string_view) {}
};

class RegistryUndo {
 public:
  RegistryUndo(RawRegistry& raw, size_t undoBytes) : raw_(raw), undoBytes_(undoBytes) {}

  // The groups of HKEY_CURRENT_USER (HKEY_CLASSES_ROOT's as well) and HKEY_LOCAL_MACHINE.
  bool IsOpen(Hive hive) const { return groups_[Index(hive)].has_value(); }
  void Open(Hive hive) { groups_[Index(hive)].emplace(); }
  // Ends the group; without `keep`, puts back what its changes replaced (every step is tried,
  // the first failure is told).
  RegistryOutcome Close(Hive hive, bool keep);

  // Before each change: what it will replace, kept when a group takes the change. A change
  // whose undo cannot be kept is refused (the outcome's error) before it is made.
  RegistryOutcome BeforeWrite(Hive hive, std::string_view key, std::string_view name);
  RegistryOutcome BeforeCreateKey(Hive hive, std::string_view key);
  RegistryOutcome BeforeDeleteValue(Hive hive, std::string_view key, std::string_view name);
  RegistryOutcome BeforeDeleteKey(Hive hive, std::string_view key);

 private:
  struct SavedKey {
    std::string path;  // below the deleted key, "" for the key itself
    std::vector<RegNamedValue> values;
  };
  struct Undo {
    enum class Kind { Value, CreatedKey, DeletedKey } kind = Kind::Value;
    Hive hive = Hive::CurrentUser;
    std::string key, name;
    bool had = false;  // Value: it existed, with `old`
    RegValue old;
    std::vector<SavedKey> tree;  // DeletedKey: the key and its subkeys, parents first
  };
  struct Group {
    std::vector<Undo> undo;
    size_t bytes = 0;
  };

  static int Index(Hive hive) { return hive == Hive::LocalMachine ? 1 : 0; }
  // The open group a change of `hive` joins: HKEY_CLASSES_ROOT joins the user's group, else
  // the machine's.
  Group* GroupOf(Hive hive);
  RegistryOutcome TooLarge(Hive hive, std::string_view key) const;
  RegistryOutcome Keep(Group& group, Undo undo, size_t bytes, Hive hive, std::string_view key);
  RegistryOutcome NoteKeyCreation(Group& group, Hive hive, std::string_view key, bool& created);
  RegistryOutcome NoteValue(Group& group, Hive hive, std::string_view key, std::string_view name,
                            bool missingToo);
  RegistryOutcome NoteTree(Group& group, Hive hive, std::string_view key);
  RegistryOutcome Revert(Group& group);

  RawRegistry& raw_;
  size_t undoBytes_;
  std::optional<Group> groups_[2];
};

}  // namespace zov
