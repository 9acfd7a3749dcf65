// The HTTP plug-in against a local server: streaming, errors, scope and cancelling.
#include <gtest/gtest.h>

#include <algorithm>

#include "http_test_server.hpp"
#include "shell/plugins/plugin_support.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/plugin_call.hpp"

namespace {

using nlohmann::json;
using testsupport::bytes_of;
using testsupport::CapturedReply;
using testsupport::rejection;

// Each test drives the plug-in built by make_http through the fixture's call. Each call answers
// either a json value or a shell::Rejection.
class HttpPluginTest : public testsupport::PluginTest {
 protected:
  HttpPluginTest() : PluginTest(shell::plugins::make_http()) {}

  // Starts a request and returns its resource id.
  unsigned start(json config) {
    // fetch only registers the request and answers its resource id. fetch_send, fetch_read_body
    // and fetch_cancel all take that id.
    auto rid = call("fetch", {{"clientConfig", std::move(config)}});
    EXPECT_TRUE(std::holds_alternative<json>(rid)) << rejection(rid);
    return std::get<json>(rid).get<unsigned>();
  }
  // Reads chunks until an empty one marks the end of the body. A rejection is reported and ends
  // the loop. The 10000 cap stops a body that never ends from hanging the test. When pieces is
  // given, it counts the non-empty chunks.
  std::string read_body(unsigned rid, int* pieces = nullptr) {
    std::string body;
    for (int i = 0; i < 10000; ++i) {
      auto piece = call("fetch_read_body", {{"rid", rid}});
      EXPECT_EQ(rejection(piece), "");
      if (std::holds_alternative<shell::Rejection>(piece)) break;
      const auto bytes = bytes_of(piece);
      if (bytes.empty()) return body;
      if (pieces) ++*pieces;
      body.append(bytes.begin(), bytes.end());
    }
    return body;
  }
};

TEST_F(HttpPluginTest, StreamsALargeBodyInPiecesWithTheResponseHead) {
  // Three MiB of bytes cycling through multiples of 7. A dropped, doubled or reordered chunk
  // changes the body and fails the comparison below.
  std::string payload(3 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  halvard::testing::LoopbackServer server([&](const halvard::testing::RawRequest& req, int fd, auto&) {
    halvard::testing::send_all(fd, halvard::testing::response(200, "OK", {"X-Echo: " + req.method}, payload));
  });
  auto rid = start({{"method", "GET"},
                    {"url", server.url("/model.glb")},
                    {"headers", json::array({{"Authorization", "Bearer t"}})}});
  // fetch_send answers the response head; the body is read separately afterwards.
  auto head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(std::holds_alternative<json>(head)) << rejection(head);
  EXPECT_EQ(std::get<json>(head)["status"], 200);
  EXPECT_EQ(std::get<json>(head)["statusText"], "OK");
  EXPECT_EQ(std::get<json>(head)["url"], server.url("/model.glb"));
  const auto& headers = std::get<json>(head)["headers"];
  // Headers come back as an array of name/value pairs. The server echoes the request method, so
  // this one check covers both the method sent and the headers received.
  EXPECT_NE(std::find(headers.begin(), headers.end(), json::array({"X-Echo", "GET"})), headers.end()) << headers.dump();
  int pieces = 0;
  EXPECT_EQ(read_body(rid, &pieces), payload);
  // More than one chunk shows that the body was streamed, not handed over in one piece.
  EXPECT_GT(pieces, 1);
}

TEST_F(HttpPluginTest, PostsTheBodyAndReportsErrorStatuses) {
  std::string seen;
  halvard::testing::LoopbackServer server([&](const halvard::testing::RawRequest& req, int fd, auto&) {
    seen = req.method + " " + req.body;
    halvard::testing::send_all(fd, halvard::testing::response(404, "Not Found", {}, "missing"));
  });
  // The method is given in lower case and the body in the data field as base64. The server's
  // record, checked at the end, shows the method upper-cased and the body decoded.
  auto rid = start({{"method", "post"}, {"url", server.url("/x")}, {"data", "aGVsbG8="}});
  auto head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(std::holds_alternative<json>(head)) << rejection(head);
  // A 404 is not a rejection. The head resolves normally with that status, and the body can still
  // be read.
  EXPECT_EQ(std::get<json>(head)["status"], 404);
  EXPECT_EQ(read_body(rid), "missing");
  EXPECT_EQ(seen, "POST hello");
}

TEST_F(HttpPluginTest, OnlyHttpAndHttpsUrlsPassTheScope) {
  // Each of these fails at fetch itself, so no resource id is ever made. The refusal quotes the
  // URL exactly as given.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url", "gopher://127.0.0.1/"}) {
    auto refused = call("fetch", {{"clientConfig", {{"url", url}}}});
    EXPECT_EQ(rejection(refused), std::string("url not allowed on the configured scope: ") + url);
  }
}

TEST_F(HttpPluginTest, HeadersThatCouldSmuggleLinesAreRefusedBeforeAnythingIsSent) {
  int requests = 0;
  halvard::testing::LoopbackServer server([&](const halvard::testing::RawRequest&, int fd, auto&) {
    ++requests;
    halvard::testing::send_all(fd, halvard::testing::response(200, "OK", {}, "ok"));
  });
  struct Case {
    json header;
    std::string refusal;
  };
  // Values holding CR, LF or NUL are refused, and so are names holding a space or a colon, or
  // empty names. The check uses find, so the refusal only has to contain the expected text.
  const Case cases[] = {
      {json::array({"X-A", "1\r\nX-Injected: yes"}), "invalid HTTP header value for \"X-A\""},
      {json::array({"X-A", "1\nX-Injected: yes"}), "invalid HTTP header value for \"X-A\""},
      {json::array({"X-A", std::string("1\0x", 3)}), "invalid HTTP header value for \"X-A\""},
      {json::array({"X A", "1"}), "invalid HTTP header name \"X A\""},
      {json::array({"X-A:", "1"}), "invalid HTTP header name \"X-A:\""},
      {json::array({"", "1"}), "invalid HTTP header name \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.dump());
    auto refused = call("fetch", {{"clientConfig", {{"url", server.url("/")}, {"headers", json::array({c.header})}}}});
    EXPECT_NE(rejection(refused).find(c.refusal), std::string::npos) << rejection(refused);
  }
  // A tab inside a value is allowed, as in any header.
  auto rid = start({{"url", server.url("/")}, {"headers", json::array({json::array({"X-A", "a\tb"})})}});
  auto head = call("fetch_send", {{"rid", rid}});
  EXPECT_EQ(rejection(head), "");
  // One request means only the tab-carrying header went out; none of the refused cases reached the
  // server.
  EXPECT_EQ(requests, 1);
}

TEST_F(HttpPluginTest, AMethodThatIsNotATokenIsRefusedBeforeAnythingIsSent) {
  halvard::testing::LoopbackServer server([&](const halvard::testing::RawRequest&, int fd, auto&) {
    halvard::testing::send_all(fd, halvard::testing::response(200, "OK", {}, "ok"));
  });
  // The cases are a whole second request line, an embedded newline, an embedded space, and the
  // empty string.
  for (const char* method : {"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\nGET", "GET\nX-Injected: yes", "GET X", ""}) {
    SCOPED_TRACE(json(method).dump());
    auto refused = call("fetch", {{"clientConfig", {{"url", server.url("/")}, {"method", method}}}});
    EXPECT_EQ(rejection(refused), "invalid args `clientConfig` for command `plugin:http|fetch`: invalid HTTP method");
    // Had it been taken, sending it is what would put it on the wire.
    if (std::holds_alternative<json>(refused)) call("fetch_send", {{"rid", std::get<json>(refused)}});
  }
  // No request and no connection reached the server, so the refusal comes before any connection is
  // opened.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(server.connection_count(), 0);
  // An extension method spelt as a token still goes out.
  auto rid = start({{"url", server.url("/")}, {"method", "purge"}});
  EXPECT_EQ(rejection(call("fetch_send", {{"rid", rid}})), "");
  ASSERT_EQ(server.requests().size(), 1u);
  // The extension method goes out upper-cased, the same as "post" did.
  EXPECT_EQ(server.requests()[0].method, "PURGE");
}

TEST_F(HttpPluginTest, ConnectionFailureRejectsTheSendAndCancelEndsAPendingSend) {
  // A port nobody listens on: the send fails with curl's reason.
  halvard::testing::ClosedPort closed;
  auto rid = start({{"url", closed.origin() + "/"}});
  // Only that some reason is given is checked, not its wording.
  EXPECT_NE(rejection(call("fetch_send", {{"rid", rid}})), "");

  // A server that never answers: cancelling settles the send.
  halvard::testing::LoopbackServer stall([](auto&, int, auto& server) { server.wait_until_stopped(); });
  auto slow = start({{"url", stall.url("/")}});
  CapturedReply pending;
  // Calling handle directly with a CapturedReply leaves the send pending while the test goes on to
  // cancel it.
  plugin_->handle("fetch_send", {"plugin:http|fetch_send", {{"rid", slow}}, pending.reply},
                  {app_.handle, "main", nullptr});
  // Cancelled once the request is at the server, so that it is a send under way that ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 2 ms for up to 30 seconds, until the server has seen the request.
  while (stall.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(stall.requests().size(), 1u);
  call("fetch_cancel", {{"rid", slow}});
  // The pending send settles with the cancellation rejection instead of waiting forever for a
  // reply.
  EXPECT_EQ(rejection(pending.wait()), "Request cancelled");
}

}  // namespace
