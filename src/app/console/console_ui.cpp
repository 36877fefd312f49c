#include "app/console/console_ui.h"

#include <cctype>

namespace zov::console {

std::string ConsoleUi::Lines(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(c == '|' ? '\n' : c);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

MsgAnswer ConsoleUi::Message(std::string_view text, std::string_view caption, MsgIcon icon,
                             MsgButtons buttons) {
  if (caption == "Error Encountered...") errorShown_ = true;
  const char* mark = icon == MsgIcon::Stop          ? "[stop] "
                     : icon == MsgIcon::Exclamation ? "[warning] "
                     : icon == MsgIcon::Question    ? "[question] "
                                                    : "";
  options_.out->Print(mark + std::string(caption) + "\n" + Lines(text) + "\n");
  MsgAnswer answer = MsgAnswer::Ok;
  if (buttons != MsgButtons::Ok) answer = Ask(buttons);
  if (answer == MsgAnswer::No || answer == MsgAnswer::Cancel) declined_ = true;
  options_.out->Print("\n");
  if (observer) observer(caption, text, answer);
  return answer;
}

MsgAnswer ConsoleUi::Ask(MsgButtons buttons) {
  const bool yesNo = buttons == MsgButtons::YesNo;
  const MsgAnswer yes = yesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
  const MsgAnswer no = yesNo ? MsgAnswer::No : MsgAnswer::Cancel;
  const char* yesWord = yesNo ? "Yes" : "OK";
  const char* noWord = yesNo ? "No" : "Cancel";
  if (options_.assumeYes) {
    options_.out->Print("> " + std::string(yesWord) + " (--yes)\n");
    return yes;
  }
  if (!options_.interactive) {
    options_.out->Print("> " + std::string(noWord) + " (no terminal to ask; --yes answers " +
                        yesWord + ")\n");
    return no;
  }
  for (;;) {
    options_.out->Print(std::string(yesWord) + "? [y/N] ");
    char line[64];
    if (!std::fgets(line, sizeof line, options_.in)) return no;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (c == 'y' || c == 'o') return yes;
    if (c == 'n' || c == 'c' || c == '\n') return no;
  }
}

}  // namespace zov::console
