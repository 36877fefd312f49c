/*
 * Prints message boxes and answers their questions on a terminal. Message prints a mark, the
 * caption and the text broken into lines by Lines, and passes any question to Ask. It records a No
 * or Cancel answer and an error caption in atomic flags, then reports the message to the observer.
 */
#include "app/console/console_ui.h"

#include <cctype>

#include "util/text.h"

namespace zov::console {

std::string ConsoleUi::Lines(std::string_view text) {
  // A message may carry a server's words (a status text, a version): nothing in it may steer
  // the terminal.
  std::string out;
  // The loop also runs when from equals the size, so a trailing "|" yields an empty last piece.
  // For example, "a|b" becomes "a\nb", and trailing newlines and spaces are trimmed afterwards.
  for (size_t from = 0; from <= text.size();) {
    size_t end = text.find_first_of("|\n", from);
    if (end == std::string_view::npos) end = text.size();
    out += EscapeControls(text.substr(from, end - from));
    if (end < text.size()) out.push_back('\n');
    from = end + 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

MsgAnswer ConsoleUi::Message(std::string_view text, std::string_view caption, MsgIcon icon,
                             MsgButtons buttons) {
  // The caption must match exactly to count as an error box.
  if (caption == "Error Encountered...") errorShown_ = true;
  const char* mark = icon == MsgIcon::Stop          ? "[stop] "
                     : icon == MsgIcon::Exclamation ? "[warning] "
                     : icon == MsgIcon::Question    ? "[question] "
                                                    : "";
  options_.out->Print(mark + EscapeControls(caption) + "\n" + Lines(text) + "\n");
  MsgAnswer answer = MsgAnswer::Ok;
  if (buttons != MsgButtons::Ok) answer = Ask(buttons);
  // The flag stays set until ResetDeclined, across later messages.
  if (answer == MsgAnswer::No || answer == MsgAnswer::Cancel) declined_ = true;
  options_.out->Print("\n");
  if (observer) observer(caption, text, answer);
  return answer;
}

// The order is fixed: --yes answers first, then a missing terminal answers No or Cancel, and only
// then is the person asked. Any button set other than YesNo is asked as OK or Cancel.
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
    // End of input counts as No. A first letter y or o means yes, n, c or an empty line means no,
    // and anything else asks again.
    if (!std::fgets(line, sizeof line, options_.in)) return no;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (c == 'y' || c == 'o') return yes;
    if (c == 'n' || c == 'c' || c == '\n') return no;
  }
}

}  // namespace zov::console
