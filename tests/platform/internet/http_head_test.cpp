// The reply head and request lines both internet adapters keep, on their own: no server.
#include "platform/http_head.h"

#include <gtest/gtest.h>

namespace zov::http {
namespace {

TEST(ReplyHeadTest, StatusLineAndHeadersAsTheyCame) {
  const struct {
    const char* block;
    bool ok;
    int status;
    const char* text;
    int64_t length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nServer: zovserve\r\n\r\n", true, 200, "OK", 12},
      {"HTTP/1.1 206 Partial Content\r\ncontent-length:  3 \r\n\r\n", true, 206, "Partial Content",
       3},
      {"HTTP/1.0 404\r\n\r\n", true, 404, "", -1},
      // A length that is no plain number, or one of a chunked body, is no length.
      {"HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", true, 200, "OK", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n", true, 200, "OK", -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", true, 200,
       "OK", -1},
      // Only three digits make a status code.
      {"HTTP/1.1 4294967496 OK\r\n\r\n", false, 0, "", -1},
      {"HTTP/1.1 20 OK\r\n\r\n", false, 0, "", -1},
      {"HTTP/1.1 200OK\r\n\r\n", false, 0, "", -1},
      {"SMTP 200 OK\r\n\r\n", false, 0, "", -1},
      {"", false, 0, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    ReplyHead head;
    EXPECT_EQ(head.Parse(c.block), c.ok);
    EXPECT_EQ(head.StatusCode(), c.status);
    if (!c.ok) continue;
    EXPECT_EQ(head.StatusText(), c.text);
    EXPECT_EQ(head.ContentLength(), c.length);
    EXPECT_EQ(head.Raw(), c.block);
  }
}

TEST(ReplyHeadTest, HeadersByNameAndQueryLevels) {
  ReplyHead head;
  ASSERT_TRUE(
      head.Parse("HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Range: bytes 1-2/3\r\n"
                 "Content-Range: bytes 5-6/7\r\nno colon here\r\n\r\n"));
  // A header line that merely looks like a status line changes no status.
  std::string out;
  int error = 0;
  ASSERT_TRUE(head.Query(inet::kQueryStatusCode, out, error));
  EXPECT_EQ(out, "404");
  ASSERT_TRUE(head.Query(inet::kQueryStatusText, out, error));
  EXPECT_EQ(out, "Not Found");
  // The first of a name counts, its case ignored.
  ASSERT_TRUE(head.Header("content-RANGE", out));
  EXPECT_EQ(out, "bytes 1-2/3");
  EXPECT_FALSE(head.Header("no colon here", out));
  EXPECT_FALSE(head.Query(inet::kQueryContentLength, out, error));
  EXPECT_EQ(error, inet::kErrHeaderNotFound);
  EXPECT_FALSE(head.Query(inet::kQueryServer, out, error));
  EXPECT_FALSE(head.Query(12345, out, error));
  EXPECT_EQ(error, inet::kErrHeaderNotFound);
  // A new block (after an interim reply or a redirect) replaces the earlier one.
  ASSERT_TRUE(head.StartBlock("HTTP/1.1 200 OK\r\n"));
  head.AddLine("Server: zovserve\r\n");
  head.AddLine("\r\n");
  EXPECT_FALSE(head.Has("Content-Range"));
  ASSERT_TRUE(head.Query(inet::kQueryServer, out, error));
  EXPECT_EQ(out, "zovserve");
  ASSERT_TRUE(head.Query(inet::kQueryRawHeadersCrlf, out, error));
  EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nServer: zovserve\r\n\r\n");
}

TEST(RequestHeadersTest, ReplaceOrAddAndNoLineOfTheCallersChoosing) {
  const uint32_t merge = inet::kAddReqReplace | inet::kAddReqAdd;
  RequestHeaders lines;
  lines.AddAcceptAndReferrer("https://example.test/", {"*/*", "application/qzo"});
  lines.Add("A: 1\r\nB: 2\r\nA: 3\r\nC:\r\nb: 4\r\n\r\n", merge);
  lines.Add("A:\r\nD: 1\r\n", merge);
  lines.Add("D: 2\r\n: no name\r\nno colon\r\n", inet::kAddReqAdd);
  // A carriage return inside a value would start a line of its own on the wire.
  lines.Add("E: 1\rX-Smuggled: 1\r\n", inet::kAddReqAdd);
  // Replace alone changes what is there and adds nothing.
  lines.Add("F: 1\r\nD: 3\r\n", inet::kAddReqReplace);
  EXPECT_EQ(lines.Text(),
            "Accept: */*, application/qzo\r\nReferer: https://example.test/\r\nB: 4\r\nD: "
            "3\r\nD: 2\r\n");
  EXPECT_TRUE(lines.Has("referer"));
  EXPECT_FALSE(lines.Has("A"));
}

TEST(ProxyWordsTest, NameWithoutCredentials) {
  const struct {
    const char* proxy;
    const char* name;
  } cases[] = {
      {"http://staff:secret@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"staff:secret@proxy.example:8080", "proxy.example:8080"},
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://proxy.example/path@x", "http://proxy.example/path@x"},
      {"http://proxy\x1b]0;title\x07:1", "http://proxy?]0;title?:1"},
      {"", "the proxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProxyName(c.proxy), c.name) << c.proxy;
  EXPECT_EQ(ProxyRefusal("http://u:p@127.0.0.1:3128", 403),
            "The proxy http://127.0.0.1:3128 refused the connection (403).");
  EXPECT_EQ(ProxyRefusal("127.0.0.1:3128", 407).find("(407): it asks for a user name"),
            std::string("The proxy 127.0.0.1:3128 refused the connection ").size());
}

}  // namespace
}  // namespace zov::http
