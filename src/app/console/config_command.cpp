/*
 * Parses and runs the config subcommand. ParseConfigCommand checks the positional words and fills
 * a ConfigCommand, and RunConfigCommand carries it out through a ConfigEditor built over the
 * settings store, files and crypto. Every answer and refusal goes through the ordered output.
 */
#include "app/console/config_command.h"

#include <vector>

#include "util/config_entries.h"
#include "util/text.h"

namespace zov::console {

bool ParseConfigCommand(const std::vector<std::string>& positional, ConfigCommand& command,
                        std::string& error) {
  if (positional.empty()) {
    error = "config needs list, get NAME, set NAME VALUE or unset NAME";
    return false;
  }
  // The action is matched case-insensitively, but an unknown action is quoted as typed. Each
  // expected count includes the action word itself: list 1, get and unset 2, set 3. So "set NAME"
  // has 2 words and fails the count check.
  command.action = Lower(positional[0]);
  size_t expected = 0;
  if (command.action == "list")
    expected = 1;
  else if (command.action == "get" || command.action == "unset")
    expected = 2;
  else if (command.action == "set")
    expected = 3;
  if (expected == 0) {
    error = "unknown config action " + positional[0];
    return false;
  }
  if (positional.size() != expected) {
    error = "wrong number of arguments for config " + command.action;
    return false;
  }
  if (expected >= 2) command.name = positional[1];
  if (expected == 3) command.value = positional[2];
  return true;
}

namespace {

// A secret never shows its value, only whether the store holds one. Other values show "(none)"
// when empty and gain " (default)" when the store holds nothing.
std::string Shown(ConfigEditor& editor, const ConfigEntry& entry) {
  if (entry.secret) return editor.IsSet(entry) ? "(secret, set)" : "(secret, built in)";
  std::string value = editor.Effective(entry);
  if (value.empty()) value = "(none)";
  return editor.IsSet(entry) ? value : value + " (default)";
}

}  // namespace

int RunConfigCommand(const ConfigCommand& command, SettingsStore& store, Files& files,
                     Crypto& crypto, OrderedOutput& output, std::FILE* input) {
  ConfigEditor editor(store, files, crypto);
  if (command.action == "list") {
    for (const ConfigEntry& entry : ConfigEntries()) {
      output.Print(std::string(entry.name) + " = " + Shown(editor, entry) + "\n");
      output.Print("    " + std::string(entry.explanation) + "\n");
    }
    return 0;
  }
  // From here on, messages use the entry's own name rather than the words as typed.
  const ConfigEntry* entry = FindConfigEntry(command.name);
  if (entry == nullptr) {
    output.PrintError("zovsetup: no setting named " + command.name +
                      "; zovsetup config list names them\n");
    return 2;
  }
  const std::string name(entry->name);
  if (command.action == "get") {
    if (entry->secret) {
      output.PrintError("zovsetup: " + name + " is a secret and is not printed\n");
      return 1;
    }
    output.Print(editor.Effective(*entry) + "\n");
    return 0;
  }
  if (command.action == "unset") {
    if (!editor.Unset(*entry)) {
      output.PrintError("zovsetup: " + name + " cannot be removed from the registry\n");
      return 1;
    }
    output.Print(name + " = " + Shown(editor, *entry) + "\n");
    return 0;
  }
  // Any action other than list, get and unset reaches this point and is carried out as set.
  std::string value = command.value;
  if (value == "-") {
    // A secret given on standard input stays out of the shell's history and the process list.
    value.clear();
    char buffer[4096];
    // Only one line of at most 4095 bytes is read. No input or end of file gives an empty value,
    // and trailing CR and LF are stripped; Set then decides whether the value is acceptable.
    if (input != nullptr && std::fgets(buffer, sizeof buffer, input) != nullptr) value = buffer;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  }
  std::string reason;
  if (!editor.Set(*entry, value, reason)) {
    output.PrintError("zovsetup: " + name + " not set: " + reason + "\n");
    return 1;
  }
  // The echo goes through Shown, so a secret just set is confirmed without being printed.
  output.Print(name + " = " + Shown(editor, *entry) + "\n");
  return 0;
}

}  // namespace zov::console
