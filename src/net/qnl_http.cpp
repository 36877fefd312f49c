/*
 * Implements the HTTP client. It holds a session, connection and request handle from the internet
 * port, a list of extra header lines, an error model and a status log. A download first sends a
 * check request (connect, send one header block, expect 200 or 201 with a Server header). After
 * that check request closes everything, it opens a fresh session for the transfer, which a modal
 * HttpWindow drives; the client's display and log flags are saved around it and restored after.
 * OpenUrl is a separate path that opens a whole URL on the session. ErrorCode and ErrorText report
 * the client's own error first, then the disk's, then the writer's.
 */
#include "net/qnl_http.h"

#include <algorithm>
#include <random>

#include "net/http_window.h"
#include "util/std_date.h"
#include "util/text.h"

namespace zov {

namespace {

constexpr size_t kQueryBuffer = 999;
constexpr size_t kHeaderLinesLimit = 4999;
constexpr size_t kOpenUrlHeadersLimit = 999;
constexpr const char* kAcceptTypesText = "*/*, text/css, application/zip, application/qzo, ";

bool AllDigits(std::string_view s) {
  // An empty text is not all digits.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Skips leading spaces, then reads digits up to the first non-digit. " 206 OK" gives 206; "abc"
// gives 0. No sign is read.
int64_t ToNumber(std::string_view s) {
  int64_t v = 0;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

int MonthNumber(std::string_view abbrev) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (IEquals(abbrev, kMonths[i])) return i + 1;
  return 0;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" followed by two hex digits becomes one byte; anything else is copied as it is. "a%20b"
    // becomes "a b", while "100%" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

QNLHTTP::QNLHTTP(Platform& platform, Internet& internet, Desktop& desktop, Config& config)
    : platform_(platform),
      internet_(internet),
      desktop_(desktop),
      config_(config),
      disk_(platform),
      writer_(disk_) {
  sessionId_ = MakeSessionId();
  // The accept types come from one text split at each ", " (at most 15, up to the first blank).
  std::string_view text = kAcceptTypesText;
  // The constant text yields four types. The trailing ", " leaves an empty last piece, and that
  // stops the loop.
  for (int n = 0; n < 15; ++n) {
    size_t sep = text.find(", ");
    std::string piece = Trim(text.substr(0, sep));
    if (piece.empty()) break;
    acceptTypes_.push_back(piece);
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 2);
  }
  // There is no reachability library to load and no automatic-proxy script support to start on
  // this platform: proxies come from the environment (see the internet port).
}

QNLHTTP::~QNLHTTP() {
  CloseAll();
}

std::string QNLHTTP::Field(std::string_view text, size_t capacity) {
  // Cut to the capacity, then trailing blanks trimmed, so a stored field never exceeds the
  // capacity.
  return RTrim(Cut(text, capacity));
}

std::string QNLHTTP::MakeSessionId() {
  std::random_device device;
  std::mt19937 gen(device());
  // The id is a random eight-digit number, then the StdDate and StdTime numbers of the local time,
  // joined by dashes.
  std::uniform_int_distribution<int> dist(11111111, 99999999);
  DateTime now = platform_.clock.NowLocal();
  return std::to_string(dist(gen)) + "-" + std::to_string(StdDate(now)) + "-" +
         std::to_string(StdTime(now));
}

std::string QNLHTTP::Agent() const {
  std::string agent = RTrim(agent_);
  // A blank agent falls back to kDefaultAgent.
  if (agent.empty()) agent = kDefaultAgent;
  return agent;
}

bool QNLHTTP::SetAccessType(uint32_t type) {
  // Any other value is refused and leaves the previous type in place.
  if (type != 0 && type != 1 && type != 3) return false;
  accessType_ = type;
  return true;
}

bool QNLHTTP::SetOpenFlags(uint32_t flags) {
  // Any other value is refused and leaves the previous flags in place.
  if (flags != 1 && flags != 4 && flags != 8 && flags != 0x400000) return false;
  openFlags_ = flags;
  return true;
}

// --- Connection layer ---

bool QNLHTTP::EnsureOnline() {
  // There is no dial-up connection to bring up on this platform: the machine counts as online
  // and the check always succeeds (remembered like a successful dial).
  online_ = true;
  return true;
}

bool QNLHTTP::InternetOpen() {
  // Any old error and every old handle are dropped first, so a new session never sits beside
  // handles of an earlier one.
  ClearError();
  url_.reset();
  request_.reset();
  connection_.reset();
  session_.reset();
  if (!EnsureOnline()) {
    SetError(kErrCannotConnect);
    return false;
  }
  InternetOpenParams params;
  // The agent is sent upper-cased and cut to 49 characters.
  params.agent = Cut(Upper(Agent()), 49);
  params.accessType = accessType_;
  // The proxy name is passed only for the proxy access type.
  params.proxy = accessType_ == inet::kAccessProxy ? proxyName_ : std::string();
  params.flags = openFlags_;
  std::string ca = config_.ExtraCaFile();
  if (!ca.empty()) {
    std::string host;
    // The extra CA file is given as a host path when it can be mapped, and as configured
    // otherwise.
    params.extraCaFile = platform_.files.ToHost(ca, host) ? host : ca;
  }
  session_ = internet_.Open(params);
  if (session_ && internet_.ErrorCode() == 0) {
    // A server that keeps a reply alive with a trickle of bytes fails as a silent one does.
    session_->SetOption(inet::kOptionRateFloor, static_cast<uint32_t>(std::min<int64_t>(
                                                    config_.TransferRateFloor(), UINT32_MAX)));
    session_->SetOption(inet::kOptionRatePeriod,
                        static_cast<uint32_t>(config_.TransferRatePeriod()) * 1000u);
  }
  if (!session_ || internet_.ErrorCode() != 0) {
    session_.reset();
    SetError(kErrCannotConnect);
    // The reason comes from the request handle, closed above: an earlier reply's
    // phrase must not be logged as the cause.
    QueryInfo(request_.get(), kQueryStatusCode);
    LogStatus("QNLHTTP.InternetOpen() Failed. " + QueryInfo(request_.get(), kQueryStatusText));
  }
  // True only when no error was raised after the clear at the start.
  return ErrorCode() == 0;
}

bool QNLHTTP::NormaliseUrl(std::string_view baseUrl, std::string& host, int& port) {
  std::string url = Trim(baseUrl);
  host.clear();
  port = 0;
  if (url.empty()) return false;
  std::string lower = Lower(url);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) url = "http://" + url;
  size_t colon = url.size() > 7 ? url.find(':', 7) : std::string::npos;
  if (colon != std::string::npos) {
    port = static_cast<int>(ToNumber(std::string_view(url).substr(colon + 1)));
    url = url.substr(0, colon);
  } else {
    port = IStartsWith(url, "https://") ? inet::kDefaultHttpsPort : inet::kDefaultHttpPort;
  }
  if (!url.empty() && url.back() == '/') url.pop_back();
  host = url;
  return true;
}

void QNLHTTP::SetTimeouts(InternetHandle* handle, int milliseconds) {
  if (!handle) return;
  // A negative time-out becomes 0. The same value goes to connect, receive and send.
  uint32_t value = static_cast<uint32_t>(std::max(milliseconds, 0));
  handle->SetOption(inet::kOptionConnectTimeout, value);
  handle->SetOption(inet::kOptionReceiveTimeout, value);
  handle->SetOption(inet::kOptionSendTimeout, value);
}

bool QNLHTTP::ConnectServer(std::string_view hostText, int port) {
  std::string host = RTrim(hostText);
  if (!host.empty() && host.back() == '/') host.pop_back();
  if (!session_ && !InternetOpen()) {
    SetError(kErrConnectionInvalid);
    return false;
  }
  // A purely numeric host is left as it is. Otherwise the scheme is stripped case-insensitively
  // before the name is cut to 49 characters.
  if (!AllDigits(host)) {
    if (IStartsWith(host, "HTTP://"))
      host = host.substr(7);
    else if (IStartsWith(host, "HTTPS://"))
      host = host.substr(8);
  }
  std::string server = Cut(host, 49);
  // The time-outs are set on the session before Connect, then on the new connection.
  SetTimeouts(session_.get(), timeout_);
  connection_ = session_->Connect(server, port, "", "");
  if (!connection_) {
    SetError(kErrNoRequestHandle);
  } else {
    SetTimeouts(connection_.get(), timeout_);
  }
  return ErrorCode() == 0;
}

uint32_t QNLHTTP::RequestFlags(std::string_view normalisedUrl, int port) {
  bool secure = Lower(normalisedUrl).find("https://") != std::string::npos || port == 443;
  return secure ? kSecureFlags : kPlainFlags;
}

bool QNLHTTP::OpenRequest(std::string_view normalisedUrl, int port, std::string_view verb,
                          std::string_view objectName, std::string_view version,
                          std::string_view referrer, const std::vector<std::string>& acceptTypes) {
  // The old request is dropped first, so a failed open leaves no request handle.
  request_.reset();
  if (!connection_) return false;
  request_ = connection_->OpenRequest(verb, objectName, version, referrer, acceptTypes,
                                      RequestFlags(normalisedUrl, port));
  return request_ != nullptr;
}

bool QNLHTTP::OpenUrl(std::string_view url, std::string_view headerLines) {
  ClearError();
  remoteFile_.clear();
  lastStatusText_.clear();
  url_.reset();
  if (!session_ && !InternetOpen()) {
    SetError(kErrConnectionInvalid);
    return false;
  }
  // The host and the remote file name (the text after the last "/" of the path).
  std::string u = RTrim(url);
  size_t scheme = u.find("://");
  std::string rest = scheme == std::string::npos ? u : u.substr(scheme + 3);
  size_t slash = rest.find('/');
  remoteHost_ = Cut(rest.substr(0, slash), 255);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  remoteFile_ = Cut(PercentDecode(path.substr(path.rfind('/') + 1)), 255);

  // Whole header lines only, up to 999 characters.
  std::string headers;
  std::string lines = RTrim(headerLines);
  if (!lines.empty()) {
    lines += "\r\n";
    size_t pos = 0;
    while (pos < lines.size()) {
      size_t end = lines.find("\r\n", pos);
      if (end == std::string::npos)
        end = lines.size();
      else
        end += 2;
      // Lines are added whole while the total stays within 999. The first line that would pass the
      // limit ends the loop, so later shorter lines are dropped too.
      if (headers.size() + (end - pos) > kOpenUrlHeadersLimit) break;
      headers.append(lines, pos, end - pos);
      pos = end;
    }
  }
  url_ = session_->OpenUrl(u, headers, kOpenUrlFlags);
  int sessionError = session_->ErrorCode();
  if (!url_) failureReason_ = session_->ErrorText();
  // On a certificate error the handle is dropped even if one was returned, and the error is
  // reported as a certificate error.
  if (sessionError == inet::kErrCertDateInvalid || sessionError == inet::kErrCertCnInvalid ||
      sessionError == inet::kErrInvalidCa) {
    url_.reset();
    SetError(kErrInvalidCertificate);
  } else if (!url_) {
    SetError(kErrNoRequestHandle);
  } else {
    lastStatusCode_ = static_cast<int>(ToNumber(QueryInfo(url_.get(), kQueryStatusCode)));
  }
  return ErrorCode() == 0;
}

// For a server query, the last server is cleared even when there is no handle, so an earlier
// reply's server is not reported again. Numeric answers are returned normalised, so " 200 "
// becomes "200". Status code and text are also remembered on the client.
std::string QNLHTTP::QueryInfo(InternetRequest* handle, int number) {
  if (number == kQueryServer) lastServer_.clear();
  if (!handle) return {};
  std::string value;
  switch (number) {
    case kQueryContentLength:
    case kQueryStatusCode:
    case kQueryStatusText: {
      if (!handle->QueryInfo(number, value)) return {};
      value = RTrim(Cut(value, kQueryBuffer));
      if (number == kQueryStatusCode) lastStatusCode_ = static_cast<int>(ToNumber(value));
      if (number == kQueryStatusText) lastStatusText_ = Cut(value, 255);
      if (number != kQueryStatusText) value = std::to_string(ToNumber(value));
      return value;
    }
    case kQueryServer: {
      // The whole raw header block is searched, however long a proxy made it.
      std::string raw;
      if (!handle->QueryInfo(inet::kQueryRawHeadersCrlf, raw)) return {};
      // "Server:" is matched case-sensitively. The value starts one character past the colon and
      // runs to the end of the line.
      size_t at = raw.find("Server:");
      if (at == std::string::npos) return {};
      size_t start = std::min(raw.size(), at + 8);
      size_t end = raw.find("\r\n", start);
      value = RTrim(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
      lastServer_ = Cut(value, 255);
      return value;
    }
    default:
      return {};
  }
}

std::string QNLHTTP::QueryHeader(InternetRequest* handle, std::string_view name) {
  if (!handle || name.empty()) return {};
  std::string raw;
  if (!handle->QueryInfo(inet::kQueryRawHeadersCrlf, raw)) return {};
  // The value is whatever follows `name` on its line, trimmed both sides. A name given without its
  // colon leaves the colon in the value.
  size_t at = raw.find(name);
  if (at == std::string::npos) return {};
  size_t start = at + name.size();
  size_t end = raw.find("\r\n", start);
  return RTrim(
      LTrim(raw.substr(start, end == std::string::npos ? std::string::npos : end - start)));
}

void QNLHTTP::CloseAll() {
  // Closed in reverse order of opening: request and URL, then connection, then session.
  request_.reset();
  url_.reset();
  connection_.reset();
  session_.reset();
}

// --- Header list and exchanges ---

bool QNLHTTP::AddHeader(std::string_view value, std::string_view name) {
  // Note the parameter order: value first, then name. The name is cut to 100 characters and the
  // value to 255. It always succeeds.
  headers_.push_back({Field(name, 100), Field(value, 255)});
  return true;
}

bool QNLHTTP::AddAuthorization(std::string_view user, std::string_view password) {
  if (RTrim(user).empty() || RTrim(password).empty()) return false;
  // The mask is set before scrambling, so the header follows the current configuration.
  scrambler_.SetMask(config_.Mask());
  std::string plain = RTrim(user) + ":" + RTrim(password);
  return AddHeader(scrambler_.Scramble(plain), "Authorization: ZOV");
}

std::string QNLHTTP::HeaderLines() const {
  if (headers_.empty()) return {};
  std::string out;
  for (const auto& h : headers_) out += h.name + " " + h.value + "\r\n";
  // Each header becomes "name value" plus CR LF, and the whole is cut to 4999 characters. If the
  // trim removes the final line end, CheckRequestBlock adds one back.
  return RTrim(Cut(out, kHeaderLinesLimit));
}

void QNLHTTP::BuildFileHeaders(std::string_view fileName, std::string_view folder) {
  const std::string mask = std::to_string(config_.Mask());
  scrambler_.SetMask(config_.Mask());
  AddHeader("gzip, deflate;", "Encoding:");
  AddAuthorization("ZOV", mask);
  AddHeader("ZOV " + scrambler_.Scramble(config_.ClientConstant()), "Authorization:");
  AddHeader(mask, "Check-Sum:");
  AddHeader("GSF$", "Zov-Request:");
  AddHeader(RTrim(fileName), "File-Name:");
  AddHeader(LTrim(folder), "Dir-Source:");
  AddHeader(Agent(), "User-Agent:");
  AddHeader("timeout=5500", "Keep-Alive:");
}

bool QNLHTTP::SendCheckRequest(std::string_view baseUrl, std::string_view requestCode,
                               std::string_view urlPath, int64_t fileSize) {
  ClearError();
  std::string base = Trim(baseUrl);
  // The base gets a trailing slash; it is used both to connect and as the Referer.
  if (!base.empty() && base.back() != '/') base.push_back('/');
  std::string host;
  int port = 0;
  if (!NormaliseUrl(base, host, port)) {
    CloseAll();
    SetError(kErrInvalidUrl);
    return false;
  }
  if (!ConnectServer(host, port)) {
    CloseAll();
    SetError(kErrConnectionInvalid);
    return false;
  }
  // File name and folder of the URL path.
  std::string path = RTrim(urlPath);
  // Example: "dir/sub/f.zip" gives file "f.zip" and folder "dir/sub/". A path with no slash gets
  // the folder "/".
  std::replace(path.begin(), path.end(), '/', '\\');
  size_t last = path.rfind('\\');
  std::string fileName = last == std::string::npos ? path : path.substr(last + 1);
  std::string folder = last == std::string::npos ? std::string() : path.substr(0, last + 1);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  if (folder.empty()) folder = "/";

  std::string code = RTrim(requestCode);
  // Only the three upload codes use PUT; every other code posts.
  const bool put = code == "OKU$" || code == "OUD$" || code == "OUI$";
  if (!OpenRequest(host, port, put ? "PUT" : "POST", "", "HTTP/1.1", "", acceptTypes_)) {
    CloseAll();
    SetError(kErrOpenConnection);
    return false;
  }
  // Set after the request is open, so it governs later connections, not this one.
  timeout_ = 5000;

  std::string block = CheckRequestBlock(base, code, fileName, folder, fileSize);

  request_->AddHeaders(block, inet::kAddReqReplace | inet::kAddReqAdd);
  if (!request_->Send()) {
    int cause = request_->ErrorCode();
    const std::string reason = request_->ErrorText();
    CloseAll();
    // A certificate that fails verification is named as such, not as a lost connection.
    bool certificate = cause == inet::kErrInvalidCa || cause == inet::kErrCertDateInvalid ||
                       cause == inet::kErrCertCnInvalid;
    SetError(certificate ? kErrInvalidCertificate : kErrOpenConnection);
    failureReason_ = reason;
    return false;
  }
  // A 200 or 201 counts only with a non-blank Server header.
  int status = static_cast<int>(ToNumber(QueryInfo(request_.get(), kQueryStatusCode)));
  if (status == 200 || status == 201) {
    std::string server = QueryInfo(request_.get(), kQueryServer);
    CloseAll();
    if (RTrim(server).empty()) {
      SetError(kErrNoServerHeader);
      return false;
    }
    return true;
  }
  // Any other status becomes an explicit error such as "404 Not Found".
  std::string reason = QueryInfo(request_.get(), kQueryStatusText);
  // Still queried, so the last server names the one that refused. Download checks it against the
  // configured server ids.
  QueryInfo(request_.get(), kQueryServer);
  CloseAll();
  SetErrorWithText(kErrExplicit, std::to_string(status) + " " + reason);
  return false;
}

// Builds the header block in a fixed order. Download codes get "Dir-Source", the upload codes get
// "Dir-Target", and other codes get neither. The block ends in a blank line and is cut to 65536
// characters.
std::string QNLHTTP::CheckRequestBlock(std::string_view baseUrl, std::string_view requestCode,
                                       std::string_view fileName, std::string_view folder,
                                       int64_t fileSize) const {
  const std::string code = RTrim(requestCode);
  std::string block;
  block.reserve(1024);
  block += "Accept: ";
  for (size_t i = 0; i < acceptTypes_.size(); ++i) block += (i ? ", " : " ") + acceptTypes_[i];
  block += "\r\n";
  // The header list's lines as they stand (each ends in CR LF).
  std::string lines = HeaderLines();
  block += lines;
  if (!lines.empty() && lines.back() != '\n') block += "\r\n";
  block += "Content-Length: 0\r\n";
  block += "Referer: " + std::string(baseUrl) + "\r\n";
  block += "User-Agent: " + Upper(Agent()) + "\r\n";
  if (!RTrim(loginId_).empty()) block += "Http-Session: " + RTrim(loginId_) + "\r\n";
  block += "Client: " + sessionId_ + "\r\n";
  block += "Check-Sum: " + std::to_string(config_.Mask()) + "\r\n";
  block += "Zov-Request: " + code + "\r\n";
  block += "File-Name: " + std::string(fileName) + "\r\n";
  if (code == "OKD$" || code == "ODD$" || code == "ODI$" || code == "SGR$")
    block += "Dir-Source: " + std::string(folder) + "\r\n";
  else if (code == "OKU$" || code == "OUD$" || code == "OUI$")
    block += "Dir-Target: " + std::string(folder) + "\r\n";
  block += "File-Size: " + std::to_string(fileSize) + "\r\n";
  block += "Connection: Keep-Alive\r\n";
  block += "Cache-Control: no-cache\r\n\r\n";
  return Cut(block, 65536);
}

// --- Transfer ---

std::string QNLHTTP::ProgressText(int64_t received, int64_t total) {
  return "Bytes transferred: (" + WithThousands(received) + " of " + WithThousands(total) + ")";
}

bool QNLHTTP::TargetDatedAfterToday() {
  // Keep-days 0: a file dated later than today (local dates on both sides) is current.
  int64_t local = targetTime_.seconds + platform_.clock.UtcOffsetAt(targetTime_.seconds);
  return StdDate(CivilFromUnix(local)) > StdDate(platform_.clock.NowLocal());
}

bool QNLHTTP::TargetCurrentFor(std::string_view lastModified) {
  // "Sat, 12 Dec 2026 10:00:00 GMT": the date starts two characters after the comma, the time
  // fourteen. Both sides are compared in UTC.
  size_t comma = lastModified.find(',');
  if (!targetExisted_ || comma == std::string_view::npos) return false;
  // The day comes from characters 0–1 of the date, the month abbreviation from 3–5 and the year
  // from 7–10. The file counts as current when its UTC date equals the reply's and its time is not
  // earlier.
  std::string date(lastModified.substr(std::min(lastModified.size(), comma + 2), 12));
  std::string time(lastModified.substr(std::min(lastModified.size(), comma + 14), 8));
  if (date.size() < 11 || time.size() < 8) return false;
  int day = static_cast<int>(ToNumber(date.substr(0, 2)));
  int month = MonthNumber(date.substr(3, 3));
  int year = static_cast<int>(ToNumber(date.substr(7, 4)));
  if (month == 0 || day == 0 || year == 0) return false;
  int32_t replyDate = StdDate(year, month, day);
  int32_t replyTime = StdTime(static_cast<int>(ToNumber(time.substr(0, 2))),
                              static_cast<int>(ToNumber(time.substr(3, 2))),
                              static_cast<int>(ToNumber(time.substr(6, 2))));
  DateTime file = CivilFromUnix(targetTime_.seconds);
  return StdDate(file) == replyDate && StdTime(file.hour, file.minute, file.second) >= replyTime;
}

bool QNLHTTP::Download(std::string_view baseUrl, std::string_view urlPath,
                       std::string_view localDir) {
  ClearError();
  contentLength_ = 0;
  bytesReceived_ = 0;
  resumedAt_ = 0;
  resumeFrom_ = 0;
  // A partial fetch is asked for once: the request is taken and cleared, so the next Download is
  // whole unless asked again.
  partial_ = partialNext_;
  partialNext_ = false;
  // The check request sets the client's time-out for later connections; the file request
  // keeps the one its caller chose, as the check request did.
  const int configuredTimeout = timeout_;
  std::string path = RTrim(urlPath);
  std::replace(path.begin(), path.end(), '/', '\\');
  // The target is the local folder plus the file part of the path, with "/" turned into "\".
  targetFile_ = QNLDisk::AppendBackslash(localDir) + disk_.FilePart(path);

  Files& files = platform_.files;
  if (partial_) {
    // Bytes under the side name are never a current copy, whatever their date says.
    finalTarget_ = targetFile_;
    targetFile_ = PartialDownload::PartName(finalTarget_);
    targetExisted_ = false;
    // The resume point is 0 unless the kept note matches the wanted version and checksum.
    resumeFrom_ = PartialDownload::ResumePoint(files, finalTarget_, partialWanted_, resumeNote_);
  } else {
    targetExisted_ = files.Exists(targetFile_) && files.GetModified(targetFile_, targetTime_);
    // An existing file dated after today is taken as current, and true is returned without any
    // request.
    if (targetExisted_ && TargetDatedAfterToday()) return true;
  }

  if (!SendCheckRequest(baseUrl, "OKD$", urlPath, 0)) {
    // After a failed check, the error is shown only when the replying server carries one of the
    // configured ids. Otherwise Download fails silently.
    for (const auto& id : config_.ServerIds()) {
      if (!id.empty() && lastServer_.find(id) != std::string::npos) {
        ShowError(false);
        break;
      }
    }
    return false;
  }
  std::string url = RTrim(baseUrl) + RTrim(urlPath);
  LogStatus(urlPath);
  LogStatus(QNLDisk::AppendBackslash(localDir));

  // The check request closed every handle, so the transfer needs a fresh session.
  if (!InternetOpen()) {
    SetError(kErrConnectionInvalid);
    ShowError(false);
    return false;
  }
  // A server silent on the file meets the same limit as one silent on the check request.
  SetTimeouts(session_.get(), configuredTimeout);
  const int savedChunk = chunkSize_;
  const bool savedDisplay = displayErrors_, savedUnattended = unattended_, savedLog = statusLogOn_,
             savedLineMode = lineMode_;
  // During the window the transfer runs unattended with no error dialogs and logging on. All of
  // these are restored below, whatever the result.
  unattended_ = true;
  displayErrors_ = false;
  statusLogOn_ = true;
  lineMode_ = false;

  HttpWindow window(*this, url);
  desktop_.RunModal(window);
  bool result = window.Result();

  CloseAll();
  std::string progress = ProgressText(bytesReceived_, contentLength_);
  LogStatus(progress);
  // The progress line is logged, then either the error text or the progress line again.
  if (ErrorCode() != 0)
    LogStatus(ErrorText());
  else
    LogStatus(progress);

  chunkSize_ = savedChunk;
  displayErrors_ = savedDisplay;
  unattended_ = savedUnattended;
  statusLogOn_ = savedLog;
  lineMode_ = savedLineMode;
  return result;
}

// --- Error model ---

void QNLHTTP::SetError(int code) {
  // The text is cleared, so codes without a fixed message fall back to "Unknown Error
  // Encountered...".
  errorCode_ = code;
  errorText_.clear();
}

void QNLHTTP::SetErrorWithText(int code, std::string_view text) {
  errorCode_ = code;
  errorText_ = Field(text, 500);
}

void QNLHTTP::ClearError() {
  errorCode_ = 0;
  errorText_.clear();
  failureReason_.clear();
  disk_.ClearError();
  writer_.ClearError();
}

int QNLHTTP::ErrorCode() const {
  // The client's own error wins, then the disk's, then the writer's.
  if (errorCode_ != 0) return errorCode_;
  if (disk_.ErrorCode() != 0) return disk_.ErrorCode();
  return writer_.ErrorCode();
}

std::string QNLHTTP::ErrorText() const {
  if (errorCode_ == 0) {
    if (disk_.ErrorCode() != 0) return disk_.ErrorText();
    if (writer_.ErrorCode() != 0) return writer_.ErrorText();
    return {};
  }
  switch (errorCode_) {
    case kErrExplicit:
      return errorText_;
    case kErrNoReachability:
      return "Cannot load O/S library sensapi.dll";
    case kErrDialFailed:
      return "Dialup connection failed...";
    case kErrOpenConnection:
      return "Could not open connection to server.";
    case kErrInvalidUrl:
      return "URL is invalid.";
    case kErrConnectionInvalid:
      return "HTTP connection is invalid.";
    case kErrNoFileHandle:
      return "File handle not available. File name probably wrong or file missing.";
    case kErrNoRequestHandle:
      return "Unable to obtain handle requesting header.";
    case kErrCancelled:
      return "QNLHTTP Upload cancelled by operator.";
    case kErrCannotConnect:
      return "The attempt to connect to the server failed.";
    case kErrInvalidCertificate:
      return "Invalid Certificate Error";
    default:
      // No system error text stands behind these numbers here.
      if (!RTrim(errorText_).empty()) return errorText_;
      return "Unknown Error Encountered...";
  }
}

void QNLHTTP::ShowError(bool force) {
  // Shown only when error display is on or `force` is set, and an error exists. An explicit error
  // with blank text shows nothing.
  if ((!displayErrors_ && !force) || ErrorCode() == 0) return;
  std::string text;
  if (ErrorCode() == kErrExplicit) {
    if (RTrim(ErrorText()).empty()) return;
    text = errorText_;
  } else {
    text = ErrorText();
  }
  desktop_.GetUi().Message(text, kErrorCaption, MsgIcon::Exclamation, MsgButtons::Ok);
}

void QNLHTTP::LogStatus(std::string_view text) {
  if (!statusLogOn_) return;
  std::string entry = RTrim(text);
  // The shared secret never reaches the log, even when a reply echoes it back.
  std::string secret = config_.ClientConstant();
  if (!secret.empty()) QNLDisk::ReplaceInText(entry, secret, "*************");
  if (lineMode_) entry = "\r\n" + entry;
  if (entry.size() > kStatusLogLimit) entry.resize(kStatusLogLimit);
  // Room is made by cutting the log's tail to the limit minus 10 minus the entry's length, keeping
  // the oldest text. An entry longer than that limit minus 10 empties the log first. For example,
  // a 100-character entry leaves at most the limit minus 110 characters before it.
  size_t keep = kStatusLogLimit - 10 > entry.size() ? kStatusLogLimit - 10 - entry.size() : 0;
  if (statusLog_.size() > keep) statusLog_.resize(keep);
  statusLog_ += entry;
  if (statusLog_.size() > kStatusLogLimit) statusLog_.resize(kStatusLogLimit);
}

}  // namespace zov
