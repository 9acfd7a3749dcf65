// The page's cloud calls through the host, against a server on 127.0.0.1.
#include "http_proxy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "http_test_server.hpp"
#include "support/loopback_env.hpp"

namespace halvard {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::RawRequest;
using testing::response;
using testing::send_all;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Answers every request with a fixed set of raw bytes.
LoopbackServer::Handler answer(std::string raw) {
  // The bytes are moved into the lambda once and sent unchanged on every connection; the server
  // closes the connection after the handler returns.
  return [raw = std::move(raw)](const RawRequest&, int fd, LoopbackServer&) { send_all(fd, raw); };
}

class HttpProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clear_proxy_environment(); }
  // The allowed origin is the test server's own, so its URLs pass the origin check; the 2s and 5s
  // limits cap how long any test can wait.
  HttpProxyOptions options_for(const LoopbackServer& server) const {
    HttpProxyOptions o;
    o.allowed_origin = server.origin();
    o.connect_timeout = 2s;
    o.total_timeout = 5s;
    return o;
  }
};

// The method goes out verbatim, including lower-case "get" and the non-standard "PURGE", with or
// without a body.
TEST_F(HttpProxyTest, SendsTheMethodExactlyAsWritten) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt}, {"POST", "{\"a\":1}"},     {"PUT", "x"},          {"DELETE", std::nullopt},
      {"PATCH", "{}"},       {"OPTIONS", std::nullopt}, {"get", std::nullopt}, {"PURGE", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps requests() to this case's single request.
    LoopbackServer server(answer(response(200, "OK", {"Content-Type: text/plain"}, "done")));
    auto r = http_request(options_for(server), c.method, server.url("/api/x?q=1"), std::nullopt, c.body);
    ASSERT_TRUE(r.ok()) << c.method << ": " << r.error();
    EXPECT_EQ((*r)["status"], 200);
    EXPECT_EQ((*r)["body"], "done");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.method;
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, "/api/x?q=1");
    // A case without a body must reach the server as an empty body.
    EXPECT_EQ(seen[0].body, c.body.value_or(""));
  }
}

TEST_F(HttpProxyTest, HeadDoesNotWaitForTheAnnouncedBody) {
  // The head promises 5 bytes that never come; waiting for them would run into the time-out.
  LoopbackServer server([](const RawRequest&, int fd, LoopbackServer& s) {
    // The handler sends only the head and then stalls until the server stops, so the five promised
    // bytes never arrive.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Kind: head\r\n\r\n");
    s.wait_until_stopped();
  });
  auto r = http_request(options_for(server), "HEAD", server.url("/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["body"], "");
  // Response header names come back in lower case.
  EXPECT_EQ((*r)["headers"]["x-kind"], "head");
}

TEST_F(HttpProxyTest, ErrorStatusesAreOrdinaryAnswers) {
  // 404 and 500 give ok() results that carry the status and body, not errors.
  for (auto [status, reason] : {std::pair{404, "Not Found"}, std::pair{500, "Internal Server Error"}}) {
    LoopbackServer server(answer(response(status, reason, {}, "{\"code\":1}")));
    auto r = http_request(options_for(server), "GET", server.url("/"), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["status"], status);
    EXPECT_EQ((*r)["body"], "{\"code\":1}");
  }
}

TEST_F(HttpProxyTest, SendsOnlyTheCallersHeaders) {
  LoopbackServer server(answer(response(200, "OK", {}, "")));
  // Only string values are sent: the number, null and list entries are missing from the expected
  // lines, while the empty string still goes out as "X-Empty:".
  const nlohmann::json headers = {
      {"Content-Type", "application/json"},
      {"Authorization", "Bearer t"},
      {"X-Empty", ""},
      {"X-Number", 5},
      {"X-Null", nullptr},
      {"X-List", {"a"}},
  };
  const std::string big(4096, 'x');  // large enough that libcurl would ask for 100-continue
  auto r = http_request(options_for(server), "POST", server.url("/"), headers, big);
  ASSERT_TRUE(r.ok()) << r.error();
  const RawRequest req = server.requests().at(0);
  // UnorderedElementsAre demands exactly these six lines, so there is no Expect and no User-Agent
  // line, and Host and Accept are the only lines the caller did not supply.
  EXPECT_THAT(req.header_lines(),
              ::testing::UnorderedElementsAre(StartsWith("Host: "), "Accept: */*", "Authorization: Bearer t",
                                              "Content-Type: application/json", "X-Empty:", "Content-Length: 4096"));
  EXPECT_EQ(req.body, big);
}

TEST_F(HttpProxyTest, AddsNoContentTypeOfItsOwn) {
  LoopbackServer server(answer(response(200, "OK", {}, "")));
  // A headers value that is not an object sends no headers at all.
  auto r = http_request(options_for(server), "POST", server.url("/"), nlohmann::json("{\"A\":\"b\"}"),
                        std::string(2000, 'y'));
  ASSERT_TRUE(r.ok()) << r.error();
  const RawRequest req = server.requests().at(0);
  // None of these four may appear, whether the header comes from the client library or from the
  // string.
  EXPECT_FALSE(req.has_header("Content-Type"));
  EXPECT_FALSE(req.has_header("Expect"));
  EXPECT_FALSE(req.has_header("User-Agent"));
  EXPECT_FALSE(req.has_header("A"));
}

TEST_F(HttpProxyTest, ResponseHeadersAreLowerCasedAndOnlyVisibleAscii) {
  // The expected values show how each case is treated: of the two Set-Cookie lines the last one
  // wins, a value with bytes outside visible ASCII keeps its key with an empty value, and a line
  // whose name is not a token is dropped.
  LoopbackServer server(answer(response(200, "OK",
                                        {"X-Trace-Id: abc 123", "Set-Cookie: a=1", "Set-Cookie: b=2",
                                         "Content-Disposition: attachment; filename=\"\xE6\xA8\xA1\xE5\x9E\x8B.stl\"",
                                         "X-\xE6\xA8\xA1: a name that is not a token is no header"},
                                        "")));
  auto r = http_request(options_for(server), "GET", server.url("/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& h = (*r)["headers"];
  EXPECT_EQ(h["x-trace-id"], "abc 123");
  EXPECT_EQ(h["set-cookie"], "b=2");
  EXPECT_EQ(h["content-disposition"], "");
  EXPECT_EQ(h["content-length"], "0");
  EXPECT_FALSE(h.contains("X-Trace-Id"));
  // Five keys: the three kept above plus the Content-Length and Connection headers that response()
  // adds.
  EXPECT_EQ(h.size(), 5u);
  EXPECT_NO_THROW((void)r->dump());  // what reaches the page is valid text
}

// Each case must fail before any connection is made: an empty method or one with a space gets the
// method prefix, and a foreign origin, another scheme, a non-URL, or CR, LF, NUL or a space in a
// header get the request-failure prefix.
TEST_F(HttpProxyTest, RefusesBeforeSendingAnything) {
  LoopbackServer server(answer(response(200, "OK", {}, "")));
  LoopbackServer foreign(answer(response(200, "OK", {}, "")));
  struct Case {
    std::string name, method, url;
    nlohmann::json headers;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"empty method", "", server.url("/"), nullptr, "无效的 HTTP 方法: "},
      {"method with a space", "GE T", server.url("/"), nullptr, "无效的 HTTP 方法: "},
      {"foreign origin", "GET", foreign.url("/api"), nullptr, "请求失败: "},
      {"other scheme", "GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", nullptr, "请求失败: "},
      {"not a URL", "GET", "not a url", nullptr, "请求失败: "},
      {"CRLF in a value", "GET", server.url("/"), {{"X-A", "v\r\nX-Injected: 1"}}, "请求失败: "},
      {"NUL in a value", "GET", server.url("/"), {{"X-A", std::string("v\0w", 3)}}, "请求失败: "},
      {"LF in a name", "GET", server.url("/"), {{"X-A\nB", "v"}}, "请求失败: "},
      {"space in a name", "GET", server.url("/"), {{"X A", "v"}}, "请求失败: "},
  };
  for (const auto& c : cases) {
    auto r = http_request(options_for(server), c.method, c.url,
                          c.headers.is_null() ? std::nullopt : std::optional(c.headers), std::nullopt);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error(), StartsWith(c.expected_prefix)) << c.name;
  }
  // Checked once after every case, so none of them opened a connection to either server.
  EXPECT_EQ(server.connection_count(), 0);
  EXPECT_EQ(foreign.connection_count(), 0);
}

// The overload without options uses the defaults: it refuses the foreign loopback origin, never
// connects to it, and its error names the allowed origin.
TEST_F(HttpProxyTest, DefaultOptionsAllowOnlyTheBuildOrigin) {
  LoopbackServer foreign(answer(response(200, "OK", {}, "")));
  const auto defaults = default_http_proxy_options();
  EXPECT_EQ(defaults.connect_timeout, 10s);
  EXPECT_EQ(defaults.total_timeout, 30s);
  ASSERT_NE(defaults.allowed_origin, foreign.origin());
  auto r = http_request("GET", foreign.url("/"), std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr(defaults.allowed_origin));
  EXPECT_EQ(foreign.connection_count(), 0);
}

TEST_F(HttpProxyTest, DecodesTheBodyByCharsetAndByteOrderMark) {
  struct Case {
    std::string name, content_type, body, expected;
  };
  // The label picks the decoder, with quotes and blanks trimmed; an unknown label, no label or an
  // unparsable media type falls back to UTF-8; a UTF-16LE byte order mark overrides the label and
  // a UTF-8 one is dropped; and each invalid byte becomes the same three-byte sequence while NUL
  // is kept.
  const std::vector<Case> cases = {
      {"GBK", "text/plain; charset=GBK", "\xD6\xD0\xCE\xC4", "中文"},
      {"quoted label with blanks", "text/html;charset=\" gb2312 \"", "\xD6\xD0", "中"},
      {"unknown label means UTF-8", "text/plain; charset=klingon", "\xE4\xB8\xAD", "中"},
      {"no charset means UTF-8", "application/json", "\xE4\xB8\xAD", "中"},
      {"unparsable media type", "text; charset=GBK", "\xE4\xB8\xAD", "中"},
      {"UTF-16LE mark beats the label", "text/plain; charset=utf-8", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"UTF-8 mark dropped", "text/plain; charset=GBK", "\xEF\xBB\xBF\xE4\xB8\xAD", "中"},
      {"malformed bytes", "application/octet-stream", std::string("\x89PNG\xFF\x00", 6),
       std::string("\xEF\xBF\xBDPNG\xEF\xBF\xBD\0", 10)},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answer(response(200, "OK", {"Content-Type: " + c.content_type}, c.body)));
    auto r = http_request(options_for(server), "GET", server.url("/"), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ((*r)["body"].get<std::string>(), c.expected) << c.name;
    // nlohmann's dump throws on invalid UTF-8 by default, so this shows the decoded body is valid
    // text.
    EXPECT_NO_THROW((void)r->dump()) << c.name;
  }
}

TEST_F(HttpProxyTest, FollowsRedirectsWithinTheOriginOnly) {
  LoopbackServer foreign(answer(response(200, "OK", {}, "foreign")));
  // The handler refers to foreign, which is declared first and so is destroyed after this server.
  LoopbackServer server([&](const RawRequest& req, int fd, LoopbackServer&) {
    if (req.target == "/old")
      send_all(fd, response(302, "Found", {"Location: /new"}, ""));
    else if (req.target == "/away")
      send_all(fd, response(302, "Found", {"Location: " + foreign.url("/x")}, ""));
    else
      send_all(fd, response(200, "OK", {}, "new"));
  });
  auto followed = http_request(options_for(server), "POST", server.url("/old"),
                               nlohmann::json{{"Content-Type", "application/json"}}, "{}");
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ((*followed)["status"], 200);
  EXPECT_EQ((*followed)["body"], "new");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // After the 302 the POST is repeated as a GET without a body.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");

  auto kept = http_request(options_for(server), "GET", server.url("/away"), std::nullopt, std::nullopt);
  ASSERT_TRUE(kept.ok()) << kept.error();
  // A redirect to another origin is not followed: the 302 itself comes back with its location, and
  // the foreign server is never contacted.
  EXPECT_EQ((*kept)["status"], 302);
  EXPECT_EQ((*kept)["headers"]["location"], foreign.url("/x"));
  EXPECT_EQ(foreign.connection_count(), 0);
}

TEST_F(HttpProxyTest, ConnectTimeOut) {
  testing::UnansweredListener silent;
  // The options are, in order, the allowed origin, the connect time-out and the total time-out.
  // The listener neither accepts nor refuses, so only the 300ms connect limit can end the attempt.
  HttpProxyOptions o{silent.origin(), 300ms, 5s};
  const auto start = std::chrono::steady_clock::now();
  auto r = http_request(o, "GET", silent.origin() + "/", std::nullopt, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("请求失败: "));
  // Under 3s shows that the call did not wait for the 5s total limit.
  EXPECT_LT(took, 3s);
}

TEST_F(HttpProxyTest, TotalTimeOutBeforeAndAfterTheHead) {
  // no_head takes the request and never answers; stalled_body sends the head and 7 of the 100
  // promised bytes and then stalls.
  LoopbackServer no_head([](const RawRequest&, int, LoopbackServer& s) { s.wait_until_stopped(); });
  LoopbackServer stalled_body([](const RawRequest&, int fd, LoopbackServer& s) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    s.wait_until_stopped();
  });
  struct Case {
    LoopbackServer* server;
    std::string expected_prefix;
  };
  // The cases hold pointers because LoopbackServer owns a thread and a mutex and cannot be copied.
  for (const auto& c : {Case{&no_head, "请求失败: "}, Case{&stalled_body, "读取响应失败: "}}) {
    // Both servers accept the connection, so the 2s connect limit plays no part and the 400ms
    // total limit ends each call.
    HttpProxyOptions o{c.server->origin(), 2s, 400ms};
    const auto start = std::chrono::steady_clock::now();
    auto r = http_request(o, "GET", c.server->url("/"), std::nullopt, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    // A stall before the head gives the request-failure prefix, while a stall in the body gives
    // the read-failure prefix.
    EXPECT_THAT(r.error(), StartsWith(c.expected_prefix));
    // At least 350ms allows 50ms of slack below the 400ms limit; under 3s shows that the limit,
    // not the server, ended the call.
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 3s);
  }
}

}  // namespace
}  // namespace halvard
