/*
 * Records how to undo registry changes made while a change group of a hive is open, and replays
 * those records to drop the group. Each Before* call runs before the concrete change. It finds the
 * open group, reads the current state through RawRegistry, and appends an Undo record that is
 * charged against the undoBytes_ budget. A failed outcome means the change must not be made. Close
 * either discards the records or hands them to Revert, which walks them newest first.
 * HKEY_LOCAL_MACHINE uses slot 1; HKEY_CURRENT_USER and HKEY_CLASSES_ROOT use slot 0, although a
 * change of HKEY_CLASSES_ROOT joins the machine's group when only that group is open.
 */
#include "platform/registry_undo.h"

#include <utility>

#include "platform/error_state.h"

namespace zov {

namespace {
constexpr int kMaxDepth = 512;  // as deep as Windows nests keys
}  // namespace

// Only non-empty parts are expected. JoinKey(SplitKey(k)) gives the normalized form stored in Undo
// records, for example "\\A\\\\B" becomes "A\\B".
std::string JoinKey(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

// Gives the hive's name alone for an empty path or a path made only of backslashes.
std::string KeyText(Hive hive, std::string_view key) {
  std::string path = JoinKey(SplitKey(key));
  return path.empty() ? HiveName(hive) : std::string(HiveName(hive)) + "\\" + path;
}

// When no group fits, this returns null and the change goes unrecorded.
RegistryUndo::Group* RegistryUndo::GroupOf(Hive hive) {
  if (hive == Hive::ClassesRoot) {
    if (groups_[0]) return &*groups_[0];
    return groups_[1] ? &*groups_[1] : nullptr;
  }
  auto& g = groups_[Index(hive)];
  return g ? &*g : nullptr;
}

RegistryOutcome RegistryUndo::TooLarge(Hive hive, std::string_view key) const {
  return {win32::kNotEnoughMemory,
          "Changing " + KeyText(hive, key) +
              " was refused: the changes in progress could no longer be undone (more than " +
              std::to_string(undoBytes_) + " bytes to keep). Nothing was changed."};
}

// Charges the record's fixed size, its strings and its old value, plus any `bytes` the caller has
// already counted, which is the saved subtree in NoteTree's case. For example, with a 1000-byte
// budget and 900 bytes used, a record costing 150 is refused and the group is left unchanged.
RegistryOutcome RegistryUndo::Keep(Group& group, Undo undo, size_t bytes, Hive hive,
                                   std::string_view key) {
  bytes += sizeof(Undo) + undo.key.size() + undo.name.size() + undo.old.data.size();
  if (group.bytes + bytes > undoBytes_) return TooLarge(hive, key);
  group.bytes += bytes;
  group.undo.push_back(std::move(undo));
  return {};
}

// Before a key is created: the outermost key that the change will create, if any.
RegistryOutcome RegistryUndo::NoteKeyCreation(Group& group, Hive hive, std::string_view key,
                                              bool& created) {
  // An empty path or an existing key needs no record. Otherwise each prefix is probed from the
  // top, and only the first missing one, the outermost key the change creates, is recorded. For
  // A\\B\\C where only A exists, the record is for A\\B.
  created = false;
  auto parts = SplitKey(key);
  if (parts.empty()) return {};
  uint32_t status = raw_.FindKey(hive, key);
  if (status == 0) return {};
  if (status != win32::kFileNotFound) return raw_.KeyOutcome(status, hive, key, "Opening");
  std::vector<std::string> path;
  for (const auto& part : parts) {
    path.push_back(part);
    std::string prefix = JoinKey(path);
    status = raw_.FindKey(hive, prefix);
    if (status == win32::kFileNotFound) {
      created = true;
      Undo u;
      u.kind = Undo::Kind::CreatedKey;
      u.hive = hive;
      u.key = prefix;
      return Keep(group, std::move(u), 0, hive, key);
    }
    if (status != 0) return raw_.KeyOutcome(status, hive, prefix, "Opening");
  }
  return {};
}

// Before a value is written or deleted: what it was. A missing value needs keeping only when it
// is about to be written.
RegistryOutcome RegistryUndo::NoteValue(Group& group, Hive hive, std::string_view key,
                                        std::string_view name, bool missingToo) {
  // The key path is stored normalized, so Revert addresses the key in one form.
  Undo u;
  u.kind = Undo::Kind::Value;
  u.hive = hive;
  u.key = JoinKey(SplitKey(key));
  u.name = std::string(name);
  // Any read error other than a missing value refuses the change. A missing value is recorded with
  // had = false only for writes, so undo removes it; deleting a value that is already missing
  // records nothing.
  uint32_t status = raw_.ReadValue(hive, key, name, u.old);
  if (status == 0)
    u.had = true;
  else if (status != win32::kFileNotFound)
    return raw_.KeyOutcome(status, hive, key, "Reading a value of");
  else if (!missingToo)
    return {};
  return Keep(group, std::move(u), 0, hive, key);
}

// Before a key is deleted: the key with its values and everything below it.
RegistryOutcome RegistryUndo::NoteTree(Group& group, Hive hive, std::string_view key) {
  Undo u;
  u.kind = Undo::Kind::DeletedKey;
  u.hive = hive;
  u.key = JoinKey(SplitKey(key));
  size_t bytes = 0;
  // Breadth first, so parents come before their subkeys; the depth is bounded as in Windows.
  std::vector<std::pair<std::string, int>> todo{{"", 0}};
  for (size_t i = 0; i < todo.size(); ++i) {
    auto [path, depth] = todo[i];
    const std::string full = path.empty() ? u.key : u.key + "\\" + path;
    SavedKey saved{path, {}};
    std::vector<std::string> children;
    uint32_t status = raw_.ListValues(hive, full, saved.values);
    if (status == 0) status = raw_.ListSubKeys(hive, full, children);
    // A missing key on a later step is not covered by this check and falls through to the listing
    // error below.
    if (status == win32::kFileNotFound && i == 0) return {};  // nothing to delete
    if (status != 0) return raw_.KeyOutcome(status, hive, full, "Listing");
    bytes += sizeof(SavedKey) + path.size();
    for (const auto& v : saved.values)
      bytes += sizeof(RegNamedValue) + v.name.size() + v.value.data.size();
    // The budget is checked after each key, so a large subtree is refused before all of it has
    // been listed.
    if (group.bytes + bytes > undoBytes_) return TooLarge(hive, key);
    // A key at depth kMaxDepth that has subkeys refuses the whole delete.
    if (!children.empty() && depth + 1 > kMaxDepth)
      return {win32::kInvalidData, "Deleting " + KeyText(hive, key) +
                                       " was refused: its keys are nested too deep to be kept "
                                       "for undoing. Nothing was changed."};
    for (auto& c : children) todo.emplace_back(path.empty() ? c : path + "\\" + c, depth + 1);
    u.tree.push_back(std::move(saved));
  }
  return Keep(group, std::move(u), bytes, hive, key);
}

// Every record is replayed even after a failure, and only the first error that is not a missing
// key or value is reported. Going newest first restores a value before the creation of its key is
// undone. A deleted subtree is rebuilt parents first because `tree` is in breadth-first order.
RegistryOutcome RegistryUndo::Revert(Group& group) {
  RegistryOutcome first;
  auto note = [&](uint32_t status, Hive hive, std::string_view key) {
    if (status != 0 && status != win32::kFileNotFound && first.ok())
      first = raw_.KeyOutcome(status, hive, key, "Undoing a change of");
  };
  for (auto it = group.undo.rbegin(); it != group.undo.rend(); ++it) {
    const auto& u = *it;
    switch (u.kind) {
      case Undo::Kind::Value:
        note(u.had ? raw_.WriteValue(u.hive, u.key, u.name, u.old)
                   : raw_.RemoveValue(u.hive, u.key, u.name),
             u.hive, u.key);
        // Called for each value record, whether or not the restore succeeded.
        raw_.ValueRestored(u.hive, u.key);
        break;
      case Undo::Kind::CreatedKey:
        note(raw_.RemoveKey(u.hive, u.key), u.hive, u.key);
        break;
      case Undo::Kind::DeletedKey:
        for (const auto& saved : u.tree) {
          const std::string full = saved.path.empty() ? u.key : u.key + "\\" + saved.path;
          note(raw_.MakeKey(u.hive, full), u.hive, full);
          for (const auto& v : saved.values)
            note(raw_.WriteValue(u.hive, full, v.name, v.value), u.hive, full);
        }
        break;
    }
  }
  return first;
}

// Closing a hive with no open group succeeds and does nothing. The slot is cleared before
// reverting, so the group is closed even when the revert fails.
RegistryOutcome RegistryUndo::Close(Hive hive, bool keep) {
  auto& slot = groups_[Index(hive)];
  if (!slot) return {};
  Group group = std::move(*slot);
  slot.reset();
  if (keep) return {};
  RegistryOutcome o = Revert(group);
  if (!o.ok())
    o.text =
        "The changes to " + std::string(HiveName(hive)) + " could not all be undone: " + o.text;
  return o;
}

RegistryOutcome RegistryUndo::BeforeWrite(Hive hive, std::string_view key, std::string_view name) {
  Group* group = GroupOf(hive);
  if (!group) return {};
  bool created = false;
  RegistryOutcome o = NoteKeyCreation(*group, hive, key, created);
  // A value of a key the change creates goes with the key.
  if (o.ok() && !created) o = NoteValue(*group, hive, key, name, true);
  return o;
}

// No value is involved, so only the key the call would create is recorded.
RegistryOutcome RegistryUndo::BeforeCreateKey(Hive hive, std::string_view key) {
  Group* group = GroupOf(hive);
  bool created = false;
  return group ? NoteKeyCreation(*group, hive, key, created) : RegistryOutcome{};
}

RegistryOutcome RegistryUndo::BeforeDeleteValue(Hive hive, std::string_view key,
                                                std::string_view name) {
  Group* group = GroupOf(hive);
  return group ? NoteValue(*group, hive, key, name, false) : RegistryOutcome{};
}

RegistryOutcome RegistryUndo::BeforeDeleteKey(Hive hive, std::string_view key) {
  Group* group = GroupOf(hive);
  return group ? NoteTree(*group, hive, key) : RegistryOutcome{};
}

}  // namespace zov
