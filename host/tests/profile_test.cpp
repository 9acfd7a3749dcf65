// One app per profile: a later start on the same data folder gets the running app to show its
// window; it waits while that app ends, and gives up on one that neither answers nor ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "profile.hpp"
#include "shell/unique_fd.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using halvard::ProfileClaim;
using Outcome = halvard::ProfileClaim::Outcome;
using namespace std::chrono_literals;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/corvela-profile-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    root_ = dir_template;
    data_ = root_ / "data" / "com.corvela.halvard";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, data_;
};

TEST_F(ProfileTest, ALaterStartHasTheRunningAppShowItsWindowAndLeaves) {
  std::atomic<int> presented{0};
  ProfileClaim first = halvard::claim_profile(data_, [&] { return ++presented, true; });
  ASSERT_EQ(first.outcome, Outcome::owned) << first.error;
  ASSERT_TRUE(first.listener);

  ProfileClaim second = halvard::claim_profile(data_, [] { return true; });
  EXPECT_EQ(second.outcome, Outcome::presented_elsewhere);
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(second.lock.status(), halvard::FileLock::Status::failed);
}

// The running app is ending: its main loop no longer shows windows, and its lock goes with it.
TEST_F(ProfileTest, ALaterStartWaitsWhileTheRunningAppEnds) {
  auto first = std::make_unique<ProfileClaim>(halvard::claim_profile(data_, [] { return false; }));
  ASSERT_EQ(first->outcome, Outcome::owned);
  std::atomic<bool> ended{false};
  std::thread ending([&] {
    std::this_thread::sleep_for(300ms);
    ended = true;
    first.reset();
  });
  ProfileClaim second = halvard::claim_profile(data_, [] { return true; });
  ending.join();
  EXPECT_EQ(second.outcome, Outcome::owned);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(second.listener);
}

TEST_F(ProfileTest, AnAppThatNeitherAnswersNorEndsLeavesTheLaterStartBusy) {
  ProfileClaim first = halvard::claim_profile(data_, [] { return false; });
  ASSERT_EQ(first.outcome, Outcome::owned);
  auto started = std::chrono::steady_clock::now();
  ProfileClaim second = halvard::claim_profile(
      data_, [] { return true; }, 400ms);
  EXPECT_EQ(second.outcome, Outcome::busy);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

// An app killed with SIGKILL leaves its socket file; the next owner listens in its place.
TEST_F(ProfileTest, TheSocketAKilledAppLeftIsReplaced) {
  fs::create_directories(data_);
  {
    shell::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (data_ / "corvela.sock").string();
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(fs::exists(data_ / "corvela.sock"));
  std::atomic<int> presented{0};
  ProfileClaim first = halvard::claim_profile(data_, [&] { return ++presented, true; });
  ASSERT_EQ(first.outcome, Outcome::owned);
  ASSERT_TRUE(first.listener);
  EXPECT_EQ(halvard::claim_profile(data_, [] { return true; }).outcome, Outcome::presented_elsewhere);
  EXPECT_EQ(presented, 1);
}

// A data folder too deep for a socket address still gets its socket.
TEST_F(ProfileTest, ADeepDataFolderStillListens) {
  fs::path deep = data_;
  while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
  std::atomic<int> presented{0};
  ProfileClaim first = halvard::claim_profile(deep, [&] { return ++presented, true; });
  ASSERT_EQ(first.outcome, Outcome::owned);
  ASSERT_TRUE(first.listener);
  EXPECT_EQ(halvard::claim_profile(deep, [] { return true; }).outcome, Outcome::presented_elsewhere);
  EXPECT_EQ(presented, 1);
}

// Programs the app starts (bridges, the slicer) may outlive it for a moment; they must not keep the
// profile locked.
TEST_F(ProfileTest, AChildProcessDoesNotHoldTheLock) {
  auto first = std::make_unique<ProfileClaim>(halvard::claim_profile(data_, [] { return true; }));
  ASSERT_EQ(first->outcome, Outcome::owned);
  pid_t child = 0;
  char sleep_path[] = "/bin/sleep", seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  first.reset();
  auto again = halvard::FileLock::try_take(data_ / "corvela.lock");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(again.status(), halvard::FileLock::Status::taken);
}

TEST_F(ProfileTest, AFolderThatCannotBeMadeCannotBeLocked) {
  fs::create_directories(root_);
  { std::ofstream(root_ / "a-file") << "x"; }
  ProfileClaim claim = halvard::claim_profile(root_ / "a-file" / "data", [] { return true; });
  EXPECT_EQ(claim.outcome, Outcome::unlockable);
  EXPECT_NE(claim.error.find("a-file"), std::string::npos) << claim.error;
}

}  // namespace
