#pragma once
// Why a fetch from the install server failed, in words a person can act on: the refused
// connection, the unknown host, the untrusted certificate and what it was checked against, the
// time-out, the HTTP status, the bound exceeded.
#include <string>
#include <string_view>

namespace zov {

class QNLHTTP;

// The reason of the client's last failed transfer (its error, the internet port's cause and
// the reply's status).
std::string FetchFailureReason(const QNLHTTP& http);

// "Cannot fetch URL: reason".
std::string FetchFailureLine(const QNLHTTP& http, std::string_view url);

// The line added when no install server was ever set and the built-in address was used.
std::string NoServerSetLine(std::string_view usedUrl);

}  // namespace zov
