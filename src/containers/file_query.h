#pragma once
// The file-limiting query of the extraction window: the window only checks that the text is a
// well-formed query over the record fields; extraction does not filter by it.
//
// Grammar (case-insensitive words):
//   query   := or
//   or      := and { "OR" and }
//   and     := unary { "AND" unary }
//   unary   := "NOT" unary | "(" or ")" | field [ op value | pattern ]
//   op      := "=" | "<>" | "<" | ">" | "<=" | ">="
//   value   := number | quoted text ('...' or "...")
//   pattern := a bare word with wildcards * and ? (text fields only), e.g. NAME *.clw
// A field alone means "present". Numbers compare with number fields, text with text fields.
#include <string>
#include <string_view>
#include <vector>

namespace zov {

class FileQuery {
 public:
  enum class Kind { Text, Number };
  // Binds a query name to a field of the record.
  void Bind(std::string_view name, Kind kind);
  // True when the text is an acceptable query; else Error() says where it went wrong.
  bool Check(std::string_view text);
  const std::string& Error() const { return error_; }

 private:
  struct Field {
    std::string name;
    Kind kind;
  };
  const Field* Find(std::string_view name) const;
  std::vector<Field> fields_;
  std::string error_;
  friend class FileQueryParser;
};

}  // namespace zov
