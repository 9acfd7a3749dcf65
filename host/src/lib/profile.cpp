// One app per profile: the lock in the data folder and the socket on which a later start asks the
// running app to show its window.
#include "profile.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

namespace halvard {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr const char* kLockFileName = "corvela.lock";
constexpr const char* kSocketFileName = "corvela.sock";
constexpr std::string_view kPresentRequest = "present\n";
constexpr std::string_view kPresentedReply = "ok\n";
// How long the listener gives a peer to send its request.
constexpr std::chrono::milliseconds kRequestTimeout{2000};
// How long one attempt of a waiting start gives the running app to answer, and the pause between
// attempts while that app is ending.
constexpr std::chrono::milliseconds kAnswerTimeout{1000};
constexpr std::chrono::milliseconds kRetryPause{100};

void log_warning(const std::string& text) {
  if (auto log = spdlog::get("halvard_lib")) log->warn("{}", text);
}

// A socket's address. A data folder too deep for the address's 108 bytes is reached through a
// descriptor of the folder (/proc/self/fd/N/name), which is kept open while the address is used.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  shell::UniqueFd folder;
};

shell::Result<SocketAddress> address_of(const fs::path& file) {
  SocketAddress out;
  out.addr.sun_family = AF_UNIX;
  std::string path = file.string();
  if (path.size() >= sizeof(out.addr.sun_path)) {
    out.folder.reset(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) return shell::error(file.parent_path().string() + ": " + std::strerror(errno));
    path = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + file.filename().string();
  }
  std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

void set_timeouts(int fd, milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line (its "\n" included) within the socket's receive timeout; empty when none came.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 64) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    line.push_back(c);
    if (c == '\n') return line;
  }
  return {};
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

FileLock FileLock::try_take(const fs::path& file) {
  FileLock lock;
  lock.fd_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.fd_) {
    lock.error_ = file.string() + ": " + std::strerror(errno);
    return lock;
  }
  int rc;
  do rc = ::flock(lock.fd_.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.status_ = Status::taken;
  } else if (errno == EWOULDBLOCK) {
    lock.status_ = Status::held_elsewhere;
    lock.fd_.reset();
  } else {
    lock.error_ = file.string() + ": " + std::strerror(errno);
    lock.fd_.reset();
  }
  return lock;
}

struct PresentListener::State {
  fs::path socket_file;
  std::function<bool()> present;
  shell::UniqueFd fd;
  std::thread thread;
};

PresentListener::PresentListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

shell::Result<std::unique_ptr<PresentListener>> PresentListener::start(fs::path socket_file,
                                                                       std::function<bool()> present) {
  auto address = address_of(socket_file);
  if (!address) return shell::error(address.error());
  auto state = std::make_shared<State>();
  state->socket_file = std::move(socket_file);
  state->present = std::move(present);
  state->fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->fd) return shell::error(std::string("socket: ") + std::strerror(errno));
  // The lock is ours, so a socket file there is one an ended app left behind.
  ::unlink(state->socket_file.c_str());
  // Only this user's processes may connect; the peer check below holds when the folder is shared.
  mode_t old_mask = ::umask(0077);
  int rc = ::bind(state->fd.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->length);
  int bind_errno = errno;
  ::umask(old_mask);
  if (rc != 0) return shell::error(state->socket_file.string() + ": " + std::strerror(bind_errno));
  if (::listen(state->fd.get(), 8) != 0) return shell::error(std::string("listen: ") + std::strerror(errno));

  state->thread = std::thread([s = state.get()] {
    for (;;) {
      int raw = ::accept4(s->fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (raw < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down by the destructor
      }
      shell::UniqueFd peer(raw);
      if (!same_user(peer.get())) continue;
      set_timeouts(peer.get(), kRequestTimeout);
      if (read_line(peer.get()) != kPresentRequest) continue;
      if (s->present()) send_all(peer.get(), kPresentedReply);
    }
  });
  return std::unique_ptr<PresentListener>(new PresentListener(std::move(state)));
}

PresentListener::~PresentListener() {
  // A later start then finds nobody listening and tries the lock instead of waiting for an answer.
  ::unlink(state_->socket_file.c_str());
  ::shutdown(state_->fd.get(), SHUT_RDWR);
  if (state_->thread.joinable()) state_->thread.join();
}

bool ask_to_present(const fs::path& socket_file, milliseconds timeout) {
  auto address = address_of(socket_file);
  if (!address) return false;
  shell::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  set_timeouts(fd.get(), timeout);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->length) != 0) return false;
  if (!send_all(fd.get(), kPresentRequest)) return false;
  return read_line(fd.get()) == kPresentedReply;
}

ProfileClaim claim_profile(const fs::path& data_dir, std::function<bool()> present, milliseconds wait) {
  ProfileClaim claim;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path lock_file = data_dir / kLockFileName, socket_file = data_dir / kSocketFileName;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    FileLock lock = FileLock::try_take(lock_file);
    if (lock.status() == FileLock::Status::failed) {
      claim.error = lock.error();
      return claim;
    }
    if (lock.status() == FileLock::Status::taken) {
      claim.outcome = ProfileClaim::Outcome::owned;
      claim.lock = std::move(lock);
      if (auto listener = PresentListener::start(socket_file, std::move(present)))
        claim.listener = std::move(*listener);
      else
        log_warning("另一次启动将无法唤起本窗口: " + listener.error());
      return claim;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      claim.outcome = ProfileClaim::Outcome::busy;
      return claim;
    }
    // The app holding the lock may be starting (not listening yet) or ending (no longer answering).
    auto left = std::chrono::ceil<milliseconds>(deadline - now);
    if (ask_to_present(socket_file, std::min(left, kAnswerTimeout))) {
      claim.outcome = ProfileClaim::Outcome::presented_elsewhere;
      return claim;
    }
    std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + kRetryPause));
  }
}

}  // namespace halvard
