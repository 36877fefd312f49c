// The client object on its own: URL normalisation, flags, header list, scrambler, error model
// and status log.
#include <gtest/gtest.h>

#include <string>

#include "net/scrambler.h"
#include "net/setup_http_client.h"
#include "platform/posix/internet/curl_internet.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/config.h"
#include "util/settings_store.h"
#include "util/std_date.h"

namespace zov::test {
namespace {

// Members are built in the order they are declared, and each one uses an earlier one: the desktop
// uses the platform clock, the store uses its registry, the config uses the store, and the client
// uses all of them. Reordering the declarations would hand a member to a constructor before that
// member exists.
class ClientTest : public ::testing::Test {
 protected:
  TestPlatform platform_;
  VirtualDesktop desktop_{platform_.GetClock()};
  SettingsStore store_{platform_.GetRegistry()};
  Config config_{store_};
  CurlInternet internet_;
  SetupHttpClient client_{platform_.Get(), internet_, desktop_, config_};
};

// One row of the URL table: the base as given, the host and port NormaliseUrl should give back,
// and the flags RequestFlags should choose for that host and port.
struct UrlCase {
  const char* base;
  const char* host;
  int port;
  uint32_t flags;
};

TEST(NormaliseUrl, SchemePortAndFlags) {
  const UrlCase cases[] = {
      {"https://zov.example.com/", "https://zov.example.com", 443, 0x84C83100},
      {"http://zov.example.com:8080/", "http://zov.example.com", 8080, 0x84480100},
      {"zov.example.com", "http://zov.example.com", 80, 0x84480100},
      {"https://localhost:8443/", "https://localhost", 8443, 0x84C83100},
      {"HTTP://host:443/", "HTTP://host", 443, 0x84C83100},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 0;
    ASSERT_TRUE(QNLHTTP::NormaliseUrl(c.base, host, port)) << c.base;
    EXPECT_EQ(host, c.host) << c.base;
    EXPECT_EQ(port, c.port) << c.base;
    EXPECT_EQ(QNLHTTP::RequestFlags(host, port), c.flags) << c.base;
  }
  std::string host;
  int port = 0;
  // A base of blanks only must be refused, so host and port are not checked here.
  EXPECT_FALSE(QNLHTTP::NormaliseUrl("  ", host, port));
}

TEST(RequestFlags, AreTheNamedFlags) {
  using namespace inet;
  EXPECT_EQ(QNLHTTP::kSecureFlags,
            kFlagReload | kFlagNoCacheWrite | kFlagSecure | kFlagKeepConnection | kFlagNoCookies |
                kFlagIgnoreCertDateInvalid | kFlagIgnoreCertCnInvalid | kFlagPragmaNoCache);
  EXPECT_EQ(QNLHTTP::kPlainFlags, kFlagReload | kFlagNoCacheWrite | kFlagKeepConnection |
                                      kFlagNoCookies | kFlagPragmaNoCache);
  EXPECT_EQ(QNLHTTP::kOpenUrlFlags, kFlagReload | kFlagNoCacheWrite | kFlagNoCookies);
}

TEST(Scrambler, XorThenBase64) {
  // Base64 padding cases: one input byte gives two '=', two bytes give one, and six bytes give
  // none.
  EXPECT_EQ(HeaderScrambler::Base64Encode(""), "");
  EXPECT_EQ(HeaderScrambler::Base64Encode("f"), "Zg==");
  EXPECT_EQ(HeaderScrambler::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(HeaderScrambler::Base64Encode("foobar"), "Zm9vYmFy");
  HeaderScrambler s;
  s.SetMask(90);
  // 'Z' ^ 90 = 0, 'O' ^ 90 = 0x15, 'V' ^ 90 = 0x0C
  EXPECT_EQ(s.Scramble("ZOV"), HeaderScrambler::Base64Encode(std::string("\x00\x15\x0C", 3)));
  // Two trailing NUL bytes must not change the result, so the five-byte input scrambles exactly
  // like "ZOV".
  EXPECT_EQ(s.Scramble(std::string("ZOV\0\0", 5)), s.Scramble("ZOV"));
  std::string back;
  ASSERT_TRUE(s.Unscramble(s.Scramble("ZOV:90"), back));
  EXPECT_EQ(back, "ZOV:90");
  // Three characters, and a '=' before the end, must both fail to decode.
  EXPECT_FALSE(HeaderScrambler::Base64Decode("abc", back));
  EXPECT_FALSE(HeaderScrambler::Base64Decode("a=bc", back));
}

// Values straight after construction, with nothing stored in the settings.
TEST_F(ClientTest, ConstructionDefaults) {
  EXPECT_EQ(client_.GetTimeout(), 45000);
  EXPECT_EQ(client_.GetChunkSize(), 4095);
  EXPECT_EQ(client_.Agent(), "ZOVARI 28A.00.00");
  EXPECT_EQ(client_.AcceptTypes(),
            (std::vector<std::string>{"*/*", "text/css", "application/zip", "application/qzo"}));
  EXPECT_TRUE(client_.DisplayErrors());
  EXPECT_TRUE(client_.StatusLogOn());
  EXPECT_TRUE(client_.LineMode());
  EXPECT_FALSE(client_.Unattended());
  // 8 random digits, the standard date and the standard time of the (virtual) clock.
  DateTime now = platform_.GetClock().NowLocal();
  const std::string& id = client_.SessionId();
  ASSERT_EQ(id.find('-'), 8u);
  // The eight-digit prefix before the first '-' must lie in 11111111..99999999.
  long number = std::stol(id.substr(0, 8));
  EXPECT_GE(number, 11111111);
  EXPECT_LE(number, 99999999);
  // The time part takes hundredths of a second, so a clock at 250 ms gives StdTime an argument of
  // 25.
  EXPECT_EQ(id.substr(9),
            std::to_string(StdDate(now.year, now.month, now.day)) + "-" +
                std::to_string(StdTime(now.hour, now.minute, now.second, now.millisecond / 10)));
}

// Only some values are accepted. A refused value leaves the earlier one in place: AccessType still
// reads 3 after SetAccessType(2) fails, and OpenFlags still reads 0x400000 after SetOpenFlags(2)
// fails.
TEST_F(ClientTest, SettersRefuseValuesOutsideTheirSet) {
  EXPECT_TRUE(client_.SetAccessType(3));
  EXPECT_FALSE(client_.SetAccessType(2));
  EXPECT_EQ(client_.AccessType(), 3u);
  EXPECT_TRUE(client_.SetOpenFlags(0x400000));
  EXPECT_FALSE(client_.SetOpenFlags(2));
  EXPECT_EQ(client_.OpenFlags(), 0x400000u);
}

TEST_F(ClientTest, HeaderListOfAFetch) {
  EXPECT_EQ(client_.HeaderLines(), "");
  // An empty user is refused, and HeaderLines stays empty until BuildFileHeaders is called.
  EXPECT_FALSE(client_.AddAuthorization("", "90"));
  // The leading blanks of the folder do not appear in the Dir-Source line below.
  client_.BuildFileHeaders("zovsetupc11_1.qzo", "  updatesc11new/");
  HeaderScrambler s;
  s.SetMask(90);
  // The default mask is 90, as the Check-Sum line shows. Both Authorization values are scrambled
  // with that mask. Every line ends in CRLF, and there is no closing blank line.
  const std::string expected =
      "Encoding: gzip, deflate;\r\n"
      "Authorization: ZOV " +
      s.Scramble("ZOV:90") +
      "\r\n"
      "Authorization: ZOV " +
      s.Scramble(config_.ClientConstant()) +
      "\r\n"
      "Check-Sum: 90\r\n"
      "Zov-Request: GSF$\r\n"
      "File-Name: zovsetupc11_1.qzo\r\n"
      "Dir-Source: updatesc11new/\r\n"
      "User-Agent: ZOVARI 28A.00.00\r\n"
      "Keep-Alive: timeout=5500\r\n";
  EXPECT_EQ(client_.HeaderLines(), expected);
  client_.ClearHeaders();
  EXPECT_TRUE(client_.Headers().empty());
}

TEST_F(ClientTest, MaskAndConstantComeFromTheSettings) {
  // These settings are written after the client was built, yet they take effect. So the mask and
  // the constant are read when the headers are built, not when the client is constructed.
  store_.PutSetting("Config", "Mask", "7");
  store_.PutSetting("Config", "ClientConstant", "abcdefghijklm");
  client_.BuildFileHeaders("x.txt", "/updates/");
  HeaderScrambler s;
  s.SetMask(7);
  EXPECT_NE(client_.HeaderLines().find("Authorization: ZOV " + s.Scramble("abcdefghijklm")),
            std::string::npos);
  EXPECT_NE(client_.HeaderLines().find("Check-Sum: 7\r\n"), std::string::npos);
}

TEST_F(ClientTest, CheckRequestBlockInItsOrder) {
  client_.BuildFileHeaders("zovversionc11.txt", "/v28c11/");
  std::string block =
      client_.CheckRequestBlock("https://localhost:8443/", "OKD$", "zovversionc11.txt", "/", 0);
  // Each line must appear after the previous match. "Accept:" has two blanks after its colon,
  // "Encoding: " is checked only up to its prefix, and the block ends in a blank line. The
  // expected Dir-Source is the "/" passed to CheckRequestBlock, not the "/v28c11/" given to
  // BuildFileHeaders.
  const std::string order[] = {"Accept:  */*, text/css, application/zip, application/qzo\r\n",
                               "Encoding: ",
                               "Content-Length: 0\r\n",
                               "Referer: https://localhost:8443/\r\n",
                               "User-Agent: ZOVARI 28A.00.00\r\n",
                               "Client: " + client_.SessionId() + "\r\n",
                               "Check-Sum: 90\r\n",
                               "Zov-Request: OKD$\r\n",
                               "File-Name: zovversionc11.txt\r\n",
                               "Dir-Source: /\r\n",
                               "File-Size: 0\r\n",
                               "Connection: Keep-Alive\r\n",
                               "Cache-Control: no-cache\r\n\r\n"};
  size_t at = 0;
  // Each search starts where the last match began, so a line found only earlier in the block fails
  // the order.
  for (const std::string& line : order) {
    size_t found = block.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  // Http-Session is left out until a login id is set.
  EXPECT_EQ(block.find("Http-Session:"), std::string::npos);
  client_.SetLoginId("abc");
  EXPECT_NE(client_.CheckRequestBlock("u/", "OKD$", "f", "/", 0).find("Http-Session: abc\r\n"),
            std::string::npos);
  // Upload codes name the target folder instead.
  client_.ClearHeaders();
  // The folder argument goes into a Dir-Target line for an upload code.
  std::string put = client_.CheckRequestBlock("u/", "OKU$", "f", "/x/", 0);
  EXPECT_NE(put.find("Dir-Target: /x/\r\n"), std::string::npos);
  EXPECT_EQ(put.find("Dir-Source:"), std::string::npos);
}

// One row: an error code, the text stored with it, and the text ErrorText should then give.
struct TextCase {
  int code;
  const char* stored;
  const char* text;
};

TEST_F(ClientTest, ErrorTextsAndFallbacks) {
  // With no stored text, each code maps to a fixed text, and 5509 gets the generic "Unknown Error
  // Encountered...". For 5602 and 5001 the stored text is reported as given.
  const TextCase cases[] = {
      {5105, "", "Cannot load O/S library sensapi.dll"},
      {5109, "", "Dialup connection failed..."},
      {5501, "", "Could not open connection to server."},
      {5502, "", "URL is invalid."},
      {5503, "", "HTTP connection is invalid."},
      {5506, "", "File handle not available. File name probably wrong or file missing."},
      {5515, "", "Unable to obtain handle requesting header."},
      {5545, "", "QNLHTTP Upload cancelled by operator."},
      {12029, "", "The attempt to connect to the server failed."},
      {12045, "", "Invalid Certificate Error"},
      {5509, "", "Unknown Error Encountered..."},
      {5602, "cannot create", "cannot create"},
      {5001, "404 Not Found", "404 Not Found"},
  };
  for (const auto& c : cases) {
    client_.SetErrorWithText(c.code, c.stored);
    EXPECT_EQ(client_.ErrorCode(), c.code);
    EXPECT_EQ(client_.ErrorText(), c.text) << c.code;
  }
  // ClearError resets both the code and the text.
  client_.ClearError();
  EXPECT_EQ(client_.ErrorCode(), 0);
  EXPECT_EQ(client_.ErrorText(), "");
}

TEST_F(ClientTest, OutOfDateTextIsReplacedButTheBoxShowsTheServersWords) {
  // For a 5001 whose text is "406 ...", ErrorText gives a replacement: a leading blank, then the
  // installer page from the config. ShowError still shows the server's own words, with the
  // trailing blanks trimmed.
  client_.SetErrorWithText(5001, "406 Not Acceptable  ");
  EXPECT_EQ(client_.ErrorText(),
            " 406 Out of date installer. Download a new one from " + config_.InstallerPageUrl());
  client_.ShowError();
  ASSERT_EQ(desktop_.ScriptUi().Messages().size(), 1u);
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].text, "406 Not Acceptable");
  // Other refusals keep their text.
  client_.SetErrorWithText(5001, "401 Unauthorized");
  EXPECT_EQ(client_.ErrorText(), "401 Unauthorized");
}

TEST_F(ClientTest, ShowErrorOnlyWhenAskedOrForced) {
  // Errors are hidden when display is off, unless ShowError is forced with true.
  client_.SetError(5502);
  client_.SetDisplayErrors(false);
  client_.ShowError();
  EXPECT_TRUE(desktop_.ScriptUi().Messages().empty());
  client_.ShowError(true);
  ASSERT_EQ(desktop_.ScriptUi().Messages().size(), 1u);
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].text, "URL is invalid.");
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].caption, "Error Encountered...");
  client_.ClearError();
  // With no error set, even a forced ShowError adds nothing, so the count stays at 1.
  client_.ShowError(true);
  EXPECT_EQ(desktop_.ScriptUi().Messages().size(), 1u);
}

TEST_F(ClientTest, StatusLogKeepsItsOldestTextWithinTheLimit) {
  // Line mode is on by default. Each entry gets a leading CRLF and loses its trailing blanks.
  client_.LogStatus("first  ");
  EXPECT_EQ(client_.StatusLog(), "\r\nfirst");
  client_.SetLineMode(false);
  // With line mode off, text is appended with no separator.
  client_.LogStatus("second");
  EXPECT_EQ(client_.StatusLog(), "\r\nfirstsecond");
  // 7 + 6 + 40000 + 40000 = 80013 characters would pass the 65535 limit. The log still starts with
  // the first entry and ends in x's.
  const std::string big(40000, 'x');
  client_.LogStatus(big);
  client_.LogStatus(big);
  EXPECT_LE(client_.StatusLog().size(), 65535u);
  EXPECT_EQ(client_.StatusLog().substr(0, 7), "\r\nfirst");
  EXPECT_EQ(client_.StatusLog().substr(client_.StatusLog().size() - 10), std::string(10, 'x'));
  // With the status log off, new entries are dropped.
  client_.SetStatusLog(false);
  std::string before = client_.StatusLog();
  client_.LogStatus("ignored");
  EXPECT_EQ(client_.StatusLog(), before);
}

TEST_F(ClientTest, ClientConstantNeverReachesTheStatusLog) {
  // The constant is cut out of an entry while the text around it is kept.
  client_.LogStatus("echo " + config_.ClientConstant() + " back");
  EXPECT_EQ(client_.StatusLog().find(config_.ClientConstant()), std::string::npos);
  EXPECT_NE(client_.StatusLog().find("echo "), std::string::npos);
}

TEST_F(ClientTest, BlankBaseUrlIsInvalid) {
  // The blank base fails before any request is made, with 5502, whose fixed text is "URL is
  // invalid.".
  EXPECT_FALSE(client_.SendCheckRequest("  ", "OKD$", "/v28c11/zovversionc11.txt", 0));
  EXPECT_EQ(client_.ErrorCode(), 5502);
}

TEST_F(ClientTest, ProgressTextUsesThousandsSeparators) {
  // Commas go between each group of three digits; numbers below 1000 have none.
  EXPECT_EQ(QNLHTTP::ProgressText(1048576, 2097152), "Bytes transferred: (1,048,576 of 2,097,152)");
  EXPECT_EQ(QNLHTTP::ProgressText(0, 999), "Bytes transferred: (0 of 999)");
}

}  // namespace
}  // namespace zov::test
