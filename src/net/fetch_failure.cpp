/*
 * Turns the state of a failed QNLHTTP transfer into one reason a person can act on.
 * FetchFailureReason looks at the client's own error code first, for the errors that already carry
 * their text or a cancel. It then turns to the port's cause code through TransportReason, and only
 * then to the reply's status and length. FetchFailureLine puts the URL before that reason, and
 * NoServerSetLine builds the hint added when the built-in address was used.
 */
#include "net/fetch_failure.h"

#include "net/qnl_http.h"
#include "util/config.h"
#include "util/text.h"

namespace zov {

namespace {

// The port's detail goes in brackets only when there is some, e.g. "host not found (detail)".
std::string WithDetail(std::string words, const std::string& detail) {
  return detail.empty() ? words : words + " (" + detail + ")";
}

// Maps the port's cause code to words; a code not named here falls to "network error N" with its
// number.
std::string TransportReason(const QNLHTTP& http) {
  const std::string detail = RTrim(http.CauseText());
  switch (http.CauseCode()) {
    case inet::kErrNameNotResolved:
      return WithDetail("host not found", detail);
    case inet::kErrCannotConnect:
      // A proxy that refused the tunnel is named by the port in full.
      if (detail.rfind("The proxy ", 0) == 0) return detail;
      // A detail that mentions "refused", in any case, is reported as a refused connection.
      if (Lower(detail).find("refused") != std::string::npos)
        return WithDetail("connection refused", detail);
      return WithDetail("cannot connect", detail);
    case inet::kErrTimeout:
      return detail.empty() ? "time-out" : "time-out: " + detail;
    case inet::kErrInvalidCa:
    case inet::kErrCertDateInvalid:
    // The three certificate causes share one text, which names the extra CA file when the config
    // sets one.
    case inet::kErrCertCnInvalid: {
      const std::string ca = http.GetConfig().ExtraCaFile();
      std::string words = "certificate not trusted by the system's CAs";
      words += ca.empty() ? " (no extra CA file is set)" : " or the extra CA file " + ca;
      return detail.empty() ? words : words + ": " + detail;
    }
    case inet::kErrSecureFailure:
      return WithDetail("the secure connection failed", detail);
    case inet::kErrConnectionAborted:
    case inet::kErrConnectionReset:
      return WithDetail("the connection broke off", detail);
    case inet::kErrInvalidServerResponse:
      return WithDetail("the server's answer is not HTTP", detail);
    case inet::kErrInvalidUrl:
      return WithDetail("the address is not valid", detail);
    default:
      return WithDetail("network error " + std::to_string(http.CauseCode()), detail);
  }
}

}  // namespace

std::string FetchFailureReason(const QNLHTTP& http) {
  const int code = http.ErrorCode();
  // These three errors already hold the full sentence set when they were raised, so it is returned
  // as is.
  if (code == QNLHTTP::kErrTooLong || code == QNLHTTP::kErrDiskFull ||
      code == QNLHTTP::kErrNotTheFile)
    return http.ErrorText();
  if (code == QNLHTTP::kErrCancelled) return "cancelled by the user";
  // A non-zero cause means the transport itself failed, so it decides before any reply status is
  // read.
  if (http.CauseCode() != 0) return TransportReason(http);
  if (code == QNLHTTP::kErrExplicit) {
    // The check request's refusal: the status code and its phrase.
    const std::string status = RTrim(http.ErrorText());
    return status.empty() ? "the server refused the request" : "HTTP status " + status;
  }
  const int status = http.LastStatusCode();
  if (code == QNLHTTP::kErrNoFileHandle) {
    // A status outside 200 to 299 explains the missing file, followed by the reply's own phrase.
    if (status != 0 && (status < 200 || status > 299))
      return "HTTP status " + std::to_string(status) + " " + RTrim(http.LastStatusText());
    // With a good status, a length of zero or less means no file was announced; otherwise the body
    // stopped short, e.g. "the reply ended after 1000 of 4096 bytes".
    if (http.ContentLength() <= 0) return "the reply carried no file (no Content-Length)";
    return "the reply ended after " + std::to_string(http.BytesReceived()) + " of " +
           std::to_string(http.ContentLength()) + " bytes";
  }
  if (code == QNLHTTP::kErrNoServerHeader) return "the server's answer carried no Server header";
  if (code == QNLHTTP::kErrInvalidUrl) return "the install server's address is not valid";
  if (code >= 5600 && code <= 5607) return "the file cannot be written: " + RTrim(http.ErrorText());
  if (code == 0) return "the file did not arrive";
  // Any other code keeps both its text and its number.
  return RTrim(http.ErrorText()) + " (error " + std::to_string(code) + ")";
}

std::string FetchFailureLine(const QNLHTTP& http, std::string_view url) {
  return "Cannot fetch " + std::string(url) + ": " + FetchFailureReason(http);
}

std::string NoServerSetLine(std::string_view usedUrl) {
  return "No install server has been set, so the built-in " + std::string(usedUrl) +
         " was tried: set yours with \"zovsetup config set ServerUrl https://...\" or in the "
         "settings window (Pre-Checks, SETTINGS).";
}

}  // namespace zov
