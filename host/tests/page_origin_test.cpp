// Which pages count as the app's own: the embedded assets always, a debug build's development
// server only when the windows were loaded from it.
#include <gtest/gtest.h>

#include "shell/page_origin.hpp"

namespace {

struct OriginCase {
  const char* name;
  bool debug_build;          // the context names a development server
  const char* dev_variable;  // CORVELA_DEV_SERVER (null: unset)
  const char* uri;
  bool trusted;
};

class PageOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(PageOriginTest, TrustsOnlyWhereThePagesCameFrom) {
  const auto& c = GetParam();
  shell::AppContext context;
  if (c.debug_build) context.dev_url = "http://localhost:1420/";
  auto dev_server = shell::dev_server_url(context, c.dev_variable);
  EXPECT_EQ(shell::own_origin(c.uri, dev_server), c.trusted) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageOriginTest,
    ::testing::Values(
        OriginCase{"embedded page, release build", false, nullptr, "corvela://localhost/index.html", true},
        OriginCase{"embedded page, debug build", true, nullptr, "corvela://localhost/index.html", true},
        OriginCase{"embedded page while the server is used", true, "1", "corvela://localhost/index.html", true},
        // A local process listening on the development port must not gain the page's commands
        // when the app shows its embedded assets.
        OriginCase{"server not asked for, debug build", true, nullptr, "http://localhost:1420/index.html", false},
        OriginCase{"server asked for in a release build", false, "1", "http://localhost:1420/index.html", false},
        OriginCase{"server the pages came from", true, "1", "http://localhost:1420/index.html", true},
        OriginCase{"another port", true, "1", "http://localhost:1421/index.html", false},
        OriginCase{"look-alike host", true, "1", "http://localhost:1420.evil/", false},
        OriginCase{"no address", true, "1", nullptr, false},
        OriginCase{"scheme look-alike", false, nullptr, "corvela://localhost.evil/", false}),
    [](const auto& test) { return std::to_string(test.index); });

}  // namespace
