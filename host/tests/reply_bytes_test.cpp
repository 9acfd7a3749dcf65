// Reply bytes held for the page: fetched once, and gone once their time is up even if never fetched.
#include "shell/reply_bytes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/sealed_file.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = shell::ReplyBytesStore::Clock;

shell::UniqueFd file_of(shell::Bytes bytes) {
  auto file = shell::sealed_memory_file(bytes);
  EXPECT_TRUE(file) << file.error();
  return std::move(*file);
}

shell::Bytes contents(const shell::UniqueFd& file) {
  struct stat st {};
  EXPECT_EQ(fstat(file.get(), &st), 0);
  shell::Bytes out(static_cast<size_t>(st.st_size));
  EXPECT_EQ(pread(file.get(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

TEST(ReplyBytes, AreTakenOnceAndExpireWhenNeverFetched) {
  shell::ReplyBytesStore store;
  const auto t0 = Clock::now();
  store.hold("1.a", file_of({1, 2, 3}), t0);
  store.hold("2.b", file_of({4}), t0 + 10s);

  auto taken = store.take("1.a", t0 + 1s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(contents(*taken), (shell::Bytes{1, 2, 3}));
  EXPECT_FALSE(store.take("1.a", t0 + 2s)) << "a token serves one fetch";

  store.hold("3.c", file_of({5}), t0 + 20s);
  // "2.b" has waited 30 s: it goes, while "3.c" stays.
  store.expire(t0 + 40s);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_FALSE(store.take("2.b", t0 + 40s));
  EXPECT_TRUE(store.take("3.c", t0 + 49s));

  store.hold("4.d", file_of({6}), t0 + 50s);
  EXPECT_FALSE(store.take("4.d", t0 + 50s + shell::kReplyBytesLifetime)) << "too late to fetch";
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
