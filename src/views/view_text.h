#pragma once
// The core's texts (UTF-8) as Qt's, for every view.
#include <QString>
#include <string_view>

namespace zov::qt {

inline QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace zov::qt
