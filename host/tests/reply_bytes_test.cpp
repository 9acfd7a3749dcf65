// Reply bytes held for the page: fetched once, and gone once their time is up even if never fetched.
#include "shell/reply_bytes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = shell::ReplyBytesStore::Clock;

TEST(ReplyBytes, AreTakenOnceAndExpireWhenNeverFetched) {
  shell::ReplyBytesStore store;
  const auto t0 = Clock::now();
  store.hold("1.a", {1, 2, 3}, t0);
  store.hold("2.b", {4}, t0 + 10s);

  auto taken = store.take("1.a", t0 + 1s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (shell::Bytes{1, 2, 3}));
  EXPECT_FALSE(store.take("1.a", t0 + 2s)) << "a token serves one fetch";

  store.hold("3.c", {5}, t0 + 20s);
  // "2.b" has waited 30 s: it goes, while "3.c" stays.
  store.expire(t0 + 40s);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_FALSE(store.take("2.b", t0 + 40s));
  EXPECT_TRUE(store.take("3.c", t0 + 49s));

  store.hold("4.d", {6}, t0 + 50s);
  EXPECT_FALSE(store.take("4.d", t0 + 50s + shell::kReplyBytesLifetime)) << "too late to fetch";
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
