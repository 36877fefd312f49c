#include "platform/http_head.h"

#include <algorithm>

namespace zov::http {

namespace {

char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// --- RequestHeaders ---

void RequestHeaders::Add(std::string_view lines, uint32_t flags) {
  const bool replace = (flags & inet::kAddReqReplace) != 0;
  const bool add = (flags & inet::kAddReqAdd) != 0 || !replace;
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find('\n', pos);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
    std::string name(TrimBlanks(line.substr(0, colon)));
    std::string value(line.substr(colon + 1));
    if (value.find('\r') != std::string::npos) continue;
    if (replace) {
      auto it = std::find_if(lines_.begin(), lines_.end(),
                             [&](const auto& h) { return SameName(h.first, name); });
      if (it != lines_.end()) {
        if (TrimBlanks(value).empty())
          lines_.erase(it);
        else
          it->second = value;
        continue;
      }
    }
    if (add && !TrimBlanks(value).empty()) lines_.emplace_back(std::move(name), std::move(value));
  }
}

void RequestHeaders::AddAcceptAndReferrer(std::string_view referrer,
                                          const std::vector<std::string>& types) {
  std::string lines;
  if (!types.empty()) {
    lines = "Accept: ";
    for (size_t i = 0; i < types.size(); ++i) {
      if (i > 0) lines += ", ";
      lines += types[i];
    }
    lines += "\r\n";
  }
  if (!referrer.empty()) lines += "Referer: " + std::string(referrer) + "\r\n";
  if (!lines.empty()) Add(lines, inet::kAddReqAdd);
}

bool RequestHeaders::Has(std::string_view name) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const auto& h) { return SameName(h.first, name); });
}

std::string RequestHeaders::Text() const {
  std::string text;
  for (const auto& h : lines_) text += h.first + ":" + h.second + "\r\n";
  return text;
}

// --- ReplyHead ---

void ReplyHead::Clear() {
  statusCode_ = 0;
  statusText_.clear();
  raw_.clear();
  headers_.clear();
}

bool ReplyHead::StartBlock(std::string_view statusLine) {
  Clear();
  raw_.assign(statusLine);
  const std::string_view line = TrimBlanks(statusLine);
  const size_t sp = line.find(' ');
  if (line.rfind("HTTP/", 0) != 0 || sp == std::string_view::npos) return false;
  const std::string_view rest = line.substr(sp + 1);
  // Three digits exactly; anything longer is no status code at all.
  int code = 0;
  size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 4)
    code = code * 10 + (rest[i++] - '0');
  if (i != 3 || (i < rest.size() && rest[i] != ' ')) return false;
  statusCode_ = code;
  statusText_ = std::string(TrimBlanks(rest.substr(i)));
  return true;
}

void ReplyHead::AddLine(std::string_view line) {
  raw_.append(line);
  const std::string_view t = TrimBlanks(line);
  const size_t colon = t.find(':');
  if (t.empty() || colon == std::string_view::npos) return;
  headers_.emplace_back(std::string(TrimBlanks(t.substr(0, colon))),
                        std::string(TrimBlanks(t.substr(colon + 1))));
}

bool ReplyHead::Parse(std::string_view block) {
  size_t pos = 0;
  bool first = true;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    end = end == std::string_view::npos ? block.size() : end + 1;
    const std::string_view line = block.substr(pos, end - pos);
    pos = end;
    if (first) {
      first = false;
      if (!StartBlock(line)) return false;
    } else {
      AddLine(line);
    }
  }
  return !first;
}

bool ReplyHead::Has(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(),
                     [&](const auto& h) { return SameName(h.first, name); });
}

bool ReplyHead::Header(std::string_view name, std::string& out) const {
  out.clear();
  for (const auto& h : headers_) {
    if (SameName(h.first, name)) {
      out = h.second;
      return true;
    }
  }
  return false;
}

int64_t ReplyHead::ContentLength() const {
  for (const auto& h : headers_)
    if (SameName(h.first, "Transfer-Encoding") && h.second.find("chunked") != std::string::npos)
      return -1;
  std::string length;
  if (!Header("Content-Length", length)) return -1;
  if (length.empty() || length.size() > 18) return -1;
  int64_t n = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool ReplyHead::Query(int level, std::string& out, int& error) const {
  out.clear();
  error = 0;
  bool found = true;
  switch (level) {
    case inet::kQueryStatusCode:
      out = std::to_string(statusCode_);
      break;
    case inet::kQueryStatusText:
      out = statusText_;
      break;
    case inet::kQueryRawHeadersCrlf:
      out = raw_;
      break;
    case inet::kQueryContentLength:
      found = Header("Content-Length", out);
      break;
    case inet::kQueryServer:
      found = Header("Server", out);
      break;
    default:
      found = false;
      break;
  }
  if (!found) error = inet::kErrHeaderNotFound;
  return found;
}

// --- Timeouts ---

uint32_t* Timeouts::Field(int option) {
  switch (option) {
    case inet::kOptionRateFloor:
      return &rateFloor;
    case inet::kOptionRatePeriod:
      return &ratePeriod;
    case inet::kOptionConnectTimeout:
      return &connect;
    case inet::kOptionSendTimeout:
      return &send;
    case inet::kOptionReceiveTimeout:
      return &receive;
    default:
      return nullptr;
  }
}

bool Timeouts::Set(int option, uint32_t value) {
  uint32_t* field = Field(option);
  if (!field) return false;
  *field = value;
  return true;
}

uint32_t Timeouts::Get(int option) const {
  const uint32_t* field = const_cast<Timeouts*>(this)->Field(option);
  return field ? *field : 0;
}

// --- RateFloor ---

int64_t RateFloor::WaitedMs() const {
  return waitedMs_ +
         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitFrom_).count();
}

bool RateFloor::Above(const Timeouts& t) {
  if (t.rateFloor == 0 || t.ratePeriod == 0) return true;
  const int64_t waited = WaitedMs();
  const int64_t span = waited - floorFromMs_;
  if (span < static_cast<int64_t>(t.ratePeriod)) return true;
  const uint64_t got = arrived_ - floorFromBytes_;
  if (got * 1000 < static_cast<uint64_t>(t.rateFloor) * static_cast<uint64_t>(span)) return false;
  floorFromMs_ = waited;
  floorFromBytes_ = arrived_;
  return true;
}

// --- RequestBase ---

bool RequestBase::AddHeaders(std::string_view lines, uint32_t flags) {
  ClearError();
  if (state_ != RequestState::Fresh) {
    SetError(inet::kErrIncorrectHandleState);
    return false;
  }
  requestHeaders_.Add(lines, flags);
  return true;
}

bool RequestBase::QueryInfo(int level, std::string& out) {
  ClearError();
  out.clear();
  if (level == (inet::kQueryFlagRequestHeaders | inet::kQueryRawHeadersCrlf)) {
    out = requestHeaders_.Text();
    return true;
  }
  if (state_ != RequestState::Body && state_ != RequestState::Done) {
    SetError(inet::kErrIncorrectHandleState);
    return false;
  }
  int error = 0;
  if (head_.Query(level, out, error)) return true;
  switch (level) {
    case inet::kQueryStatusCode:
    case inet::kQueryStatusText:
    case inet::kQueryRawHeadersCrlf:
    case inet::kQueryContentLength:
    case inet::kQueryServer:
      SetError(error);
      return false;
    default:
      return QueryOther(level, out);
  }
}

bool RequestBase::QueryOther(int, std::string& out) {
  out.clear();
  SetError(inet::kErrHeaderNotFound);
  return false;
}

bool RequestBase::QueryHeader(std::string_view name, std::string& out) {
  ClearError();
  if (head_.Header(name, out)) return true;
  SetError(inet::kErrHeaderNotFound);
  return false;
}

// --- proxy words ---

std::string ProxyName(std::string_view proxy) {
  std::string name(proxy);
  const size_t scheme = name.find("://");
  const size_t hostAt = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = name.find('@', hostAt);
  const size_t slash = name.find('/', hostAt);
  if (at != std::string::npos && (slash == std::string::npos || at < slash))
    name.erase(hostAt, at + 1 - hostAt);
  std::string printable;
  for (char c : name.substr(0, 200))
    printable.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  return printable.empty() ? std::string("the proxy") : printable;
}

std::string ProxyRefusal(std::string_view proxy, int status) {
  std::string text =
      "The proxy " + ProxyName(proxy) + " refused the connection (" + std::to_string(status) + ")";
  if (status == 407)
    text +=
        ": it asks for a user name and password (give them in the proxy's URL, "
        "http://user:password@host:port)";
  return text + ".";
}

std::string Seconds(int64_t ms) {
  return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace zov::http
