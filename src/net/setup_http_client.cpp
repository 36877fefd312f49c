/*
 * Replaces the base client's error text only when the trimmed text is exactly kOutOfDate; any
 * other text is returned unchanged.
 */
#include "net/setup_http_client.h"

#include "util/text.h"

namespace zov {

std::string SetupHttpClient::ErrorText() const {
  std::string text = QNLHTTP::ErrorText();
  if (RTrim(text) == kOutOfDate)
    return " 406 Out of date installer. Download a new one from " + GetConfig().InstallerPageUrl();
  return text;
}

}  // namespace zov
