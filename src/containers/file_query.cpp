/*
 * Checks query text against the bound fields by recursive descent, without evaluating it. Lexer
 * produces tokens on demand, and FileQueryParser keeps one token of lookahead in cur_ while it
 * walks Or, And and Unary in order of binding strength. FileQuery::Check builds a fresh parser for
 * each call and keeps only the parser's first error message.
 */
#include "containers/file_query.h"

#include <cctype>

#include "util/text.h"

namespace zov {

namespace {

struct Token {
  enum Type { End, Word, Number, Quoted, Op, Open, Close, Bad } type = End;
  std::string text;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  // Skips whitespace, then classifies by the first character. At the end of the input it returns
  // an empty End token, and it does so again on every later call.
  Token Next() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    Token t;
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    if (c == '(' || c == ')') {
      ++pos_;
      t.type = c == '(' ? Token::Open : Token::Close;
      return t;
    }
    // A quote ends only at the same quote character, so 'a"b' is one token, and there is no
    // escape. An unclosed quote consumes the rest of the input, so the Bad token is the last one.
    if (c == '\'' || c == '"') {
      size_t end = s_.find(c, pos_ + 1);
      if (end == std::string_view::npos) {
        t.type = Token::Bad;
        t.text = "unclosed quote";
        pos_ = s_.size();
        return t;
      }
      t.type = Token::Quoted;
      t.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      return t;
    }
    // Two-character operators take precedence, e.g. "<=5" lexes as "<=" and then "5", while "=<"
    // gives "=" and then "<".
    if (c == '=' || c == '<' || c == '>') {
      size_t n = 1;
      if (pos_ + 1 < s_.size() &&
          (s_.substr(pos_, 2) == "<>" || s_.substr(pos_, 2) == "<=" || s_.substr(pos_, 2) == ">="))
        n = 2;
      t.type = Token::Op;
      t.text = std::string(s_.substr(pos_, n));
      pos_ += n;
      return t;
    }
    size_t start = pos_;
    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
           s_[pos_] != '(' && s_[pos_] != ')' && s_[pos_] != '=' && s_[pos_] != '<' &&
           s_[pos_] != '>')
      ++pos_;
    t.text = std::string(s_.substr(start, pos_ - start));
    // A word is a number when it is all digits, with an optional leading minus that is not alone:
    // "-12" is a Number, while "-" and "1-2" are Words.
    bool number = !t.text.empty();
    for (size_t i = 0; i < t.text.size(); ++i) {
      char d = t.text[i];
      if (!(std::isdigit(static_cast<unsigned char>(d)) ||
            (i == 0 && d == '-' && t.text.size() > 1)))
        number = false;
    }
    t.type = number ? Token::Number : Token::Word;
    return t;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

class FileQueryParser {
 public:
  FileQueryParser(const FileQuery& q, std::string_view text) : q_(q), lex_(text) { Advance(); }

  bool Parse(std::string& error) {
    if (!Or()) {
      error = error_;
      return false;
    }
    // Or stops at the first token it cannot use, so anything left over, such as a stray ")", is
    // reported here.
    if (cur_.type != Token::End) {
      error = "unexpected \"" + cur_.text + "\"";
      return false;
    }
    return true;
  }

 private:
  void Advance() { cur_ = lex_.Next(); }
  bool IsWord(const char* w) const { return cur_.type == Token::Word && IEquals(cur_.text, w); }
  // Only the first message is kept, so the innermost cause is the one reported.
  bool Fail(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }

  bool Or() {
    if (!And()) return false;
    while (IsWord("OR")) {
      Advance();
      if (!And()) return false;
    }
    return true;
  }
  bool And() {
    if (!Unary()) return false;
    while (IsWord("AND")) {
      Advance();
      if (!Unary()) return false;
    }
    return true;
  }
  bool Unary() {
    if (IsWord("NOT")) {
      Advance();
      // NOT recurses, so "NOT NOT NAME" is accepted.
      return Unary();
    }
    if (cur_.type == Token::Open) {
      Advance();
      if (!Or()) return false;
      if (cur_.type != Token::Close) return Fail("missing \")\"");
      Advance();
      return true;
    }
    if (cur_.type == Token::Bad) return Fail(cur_.text);
    if (cur_.type != Token::Word) return Fail("a field name is expected");
    const FileQuery::Field* f = q_.Find(cur_.text);
    if (!f) return Fail("unknown field \"" + cur_.text + "\"");
    Advance();
    if (cur_.type == Token::Op) {
      Advance();
      // A number field needs a Number token. A text field takes quoted text, a word or a number,
      // so "NAME = 5" passes.
      if (f->kind == FileQuery::Kind::Number && cur_.type != Token::Number)
        return Fail("a number is expected after " + f->name);
      if (f->kind == FileQuery::Kind::Text && cur_.type != Token::Quoted &&
          cur_.type != Token::Word && cur_.type != Token::Number)
        return Fail("a text is expected after " + f->name);
      Advance();
      return true;
    }
    // A bare pattern after a text field; keywords end the term.
    if (f->kind == FileQuery::Kind::Text &&
        (cur_.type == Token::Word || cur_.type == Token::Quoted || cur_.type == Token::Number) &&
        !IsWord("AND") && !IsWord("OR"))
      Advance();
    return true;
  }

  const FileQuery& q_;
  Lexer lex_;
  Token cur_;
  std::string error_;
};

void FileQuery::Bind(std::string_view name, Kind kind) {
  fields_.push_back({Upper(Trim(name)), kind});
}

// Case-insensitive linear search; when a name was bound twice, the first binding wins.
const FileQuery::Field* FileQuery::Find(std::string_view name) const {
  for (const auto& f : fields_)
    if (IEquals(f.name, name)) return &f;
  return nullptr;
}

bool FileQuery::Check(std::string_view text) {
  error_.clear();
  // Blank or whitespace-only text means no limit and is accepted without parsing.
  if (Trim(text).empty()) return true;  // no limit at all
  FileQueryParser parser(*this, text);
  return parser.Parse(error_);
}

}  // namespace zov
