/*
 * Drives the verify window. Check runs the checker's verify under a wait cursor, then rebuilds the
 * finding lines, the repair flag and the count of changed files, and sets the status text and
 * state. RepairNow asks the user, runs the checker's repair, runs Check again and appends what the
 * repair reported. Opening the window and the Verify button run Check, and Repair runs RepairNow;
 * any other event goes to the shared dialog-close handling.
 */
#include "shell/verify_window.h"

#include "shell/dialog_close.h"

namespace zov {

void VerifyWindow::Check(WindowHost& host) {
  status_ = "Verifying the toolkit...";
  state_ = 0;
  // Only the status control is redrawn here, so the working message shows before the blocking
  // verify starts.
  host.Redraw(kStatus);
  host.GetUi().SetWaitCursor(true);
  std::vector<VerifyFinding> findings;
  std::string why;
  const bool ok = checker_.Verify(findings, root_, why);
  host.GetUi().SetWaitCursor(false);
  // Reset even when verify fails, so a failed verify leaves Repair disabled and the list empty.
  lines_.clear();
  repairable_ = false;
  changed_ = 0;
  if (!ok) {
    status_ = why;
    state_ = -1;
    host.Redraw();
    return;
  }
  for (const VerifyFinding& f : findings) {
    lines_.push_back(f.Text());
    // A changed file offers Repair even when its finding is not marked repairable itself.
    repairable_ = repairable_ || f.repairable || f.kind == VerifyFinding::ChangedFile;
    if (f.kind == VerifyFinding::ChangedFile) ++changed_;
  }
  if (findings.empty()) {
    status_ = "The toolkit in " + root_ + " is as installed.";
    state_ = 1;
  } else {
    // One finding gives "1 finding in <root>."; three give "3 findings in <root>.".
    status_ = std::to_string(findings.size()) + (findings.size() == 1 ? " finding" : " findings") +
              " in " + root_ + ".";
    state_ = -1;
  }
  host.Redraw();
}

void VerifyWindow::RepairNow(WindowHost& host) {
  // Does nothing until a Check has found something repairable.
  if (!repairable_) return;
  std::string text = "Put back what is damaged in " + root_ + "?";
  // The note about changed files is added only when Check counted some; which note appears depends
  // on the Force check box.
  if (changed_ > 0)
    text += force_ ? "|The files you changed are replaced; your copies are kept beside them "
                     "as NAME.user."
                   : "|The files you changed are kept.";
  if (host.GetUi().Message(text, kCaption, MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
    return;
  status_ = "Repairing the toolkit...";
  state_ = 0;
  host.Redraw(kStatus);
  host.GetUi().SetWaitCursor(true);
  std::vector<std::string> said;
  std::string why;
  const bool ok = checker_.Repair(force_, said, why);
  host.GetUi().SetWaitCursor(false);
  if (!ok) {
    status_ = why;
    state_ = -1;
    host.Redraw();
    host.GetUi().Message(why, kCaption, MsgIcon::Exclamation, MsgButtons::Ok);
    return;
  }
  // What is left after the repair, then what it did.
  Check(host);
  for (const std::string& line : said) lines_.push_back(line);
  host.Redraw();
}

bool VerifyWindow::HandleEvent(WindowHost& host, const WindowEvent& e) {
  switch (e.kind) {
    case EventKind::Opened:
      Check(host);
      return true;
    case EventKind::Accepted:
      if (e.control == kRepair) {
        RepairNow(host);
      } else if (e.control == kVerify) {
        Check(host);
      } else if (e.control == kClose) {
        host.Close();
      } else {
        // An Accepted event from any other control stays unhandled.
        return false;
      }
      return true;
    default:
      return CloseOnDialogEnd(host, e);
  }
}

}  // namespace zov
