#pragma once
// The program's error reporter: each open window tells it its procedure name, so an error text
// can name the window it happened in.
#include <string>
#include <string_view>
#include <vector>

namespace zov {

class ErrorReporter {
 public:
  void SetProcedureName(std::string_view name) { names_.emplace_back(name); }
  // Takes back the name most recently given under this name.
  void RemoveProcedureName(std::string_view name);
  // The procedure of the innermost open window, empty when none is open.
  std::string CurrentProcedure() const { return names_.empty() ? std::string() : names_.back(); }

 private:
  std::vector<std::string> names_;
};

}  // namespace zov
