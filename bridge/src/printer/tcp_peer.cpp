/*
 * Watches a TCP peer from its socket through Linux calls: a non-blocking connect bounded by a time
 * limit, send-queue ioctls that count our bytes unacknowledged or unsent, and short polling waits
 * that read and drop whatever the peer sends. drop_what_arrived is the shared step.
 * wait_until_taken and wait_for_close loop on it, and wait_until_taken also reads unacknowledged
 * and gone to choose between All, Reset and Stalled. HeldSocket owns one descriptor, passes it on
 * by move, and closes it gracefully or with a reset.
 */
#include "printer/tcp_peer.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace bridge::tcp {
namespace {

using namespace std::chrono_literals;

// A deadline already past gives 0, so poll returns at once. The cap keeps long limits within int:
// with 90 s left this gives 60000, and the connect loop simply polls again.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Reading SO_ERROR hands over the socket's pending error. If getsockopt itself fails, its own
// errno is returned instead, so the result is nonzero either way.
int socket_error(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

// What a send-queue ioctl counts, our FIN left out: it waits in the queue after every byte.
int queued_bytes(int socket, unsigned long request, bool fin_queued) {
  int queued = 0;
  // A failed ioctl reads as nothing queued.
  if (::ioctl(socket, request, &queued) != 0) return 0;
  // With the FIN queued, a raw count of 1 becomes 0. The max keeps the result from going negative.
  return std::max(0, queued - (fin_queued ? 1 : 0));
}

}  // namespace

Connected connect_within(int family, int type, int protocol, const sockaddr* address, socklen_t length,
                         std::chrono::milliseconds limit) {
  // Non-blocking, so connect returns EINPROGRESS instead of waiting, and the deadline loop
  // decides.
  const int socket = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (socket < 0) return {-1, errno};
  int error = ::connect(socket, address, length) == 0 ? 0 : errno;
  const auto deadline = Clock::now() + limit;
  // An EINTR from poll leaves `error` unchanged, so the loop polls again. Once writable, SO_ERROR
  // gives the outcome: 0 ends the loop as success.
  while (error == EINPROGRESS || error == EINTR) {
    pollfd writable{socket, POLLOUT, 0};
    const int ready = ::poll(&writable, 1, milliseconds_until(deadline));
    if (ready == 0)
      error = ETIMEDOUT;
    else if (ready > 0)
      error = socket_error(socket);
    else if (errno != EINTR)
      error = errno;
  }
  // On failure the socket is closed here and the caller gets -1 with the errno. On success the
  // caller owns the descriptor.
  if (error) {
    ::close(socket);
    return {-1, error};
  }
  return {socket, 0};
}

int unacknowledged(int socket, bool fin_queued) { return queued_bytes(socket, SIOCOUTQ, fin_queued); }

int unsent(int socket, bool fin_queued) { return queued_bytes(socket, SIOCOUTQNSD, fin_queued); }

PeerSide drop_what_arrived(int socket) {
  char discard[4096];
  for (;;) {
    // Drains everything readable until the read would block.
    const ssize_t got = ::recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return PeerSide::Reset;
    // Reached on EOF or would-block. The SO_ERROR check runs first, so a reset that follows the
    // peer's close still reads as Reset rather than Closed.
    if (socket_error(socket) != 0) return PeerSide::Reset;
    return got == 0 ? PeerSide::Closed : PeerSide::Open;
  }
}

// Linux leaves a socket in TCP_CLOSE whether it was reset or closed both ways.
bool gone(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

Taken wait_until_taken(int socket, bool fin_queued, Clock::time_point moved, Clock::duration stall,
                       const std::function<void(int)>& on_acknowledged) {
  // `moved` advances only when the count shrinks, so `stall` is measured from the last progress.
  // The callback runs on every pass, even when nothing changed.
  int left = unacknowledged(socket, fin_queued);
  for (bool peer_closed = false;;) {
    const PeerSide side = drop_what_arrived(socket);
    if (side == PeerSide::Reset) return Taken::Reset;
    peer_closed = peer_closed || side == PeerSide::Closed;
    const int now_left = unacknowledged(socket, fin_queued);
    if (now_left < left) moved = Clock::now();
    left = now_left;
    on_acknowledged(left);
    // Checked before gone(), so a connection closed after every byte was acknowledged ends as All,
    // not Reset.
    if (left == 0) return Taken::All;
    // Gone with bytes unacknowledged: a reset whose error an earlier read took.
    if (gone(socket)) return Taken::Reset;
    if (Clock::now() - moved >= stall) return Taken::Stalled;
    // After the peer's EOF the socket stays readable, so poll would return at once and spin. A
    // plain sleep paces the loop instead.
    if (peer_closed) {
      std::this_thread::sleep_for(50ms);  // its side only: it may still be taking ours
    } else {
      // Wakes early on incoming data, otherwise rechecks every 50 ms.
      pollfd readable{socket, POLLIN, 0};
      ::poll(&readable, 1, 50);
    }
  }
}

bool wait_readable(int socket, Clock::time_point deadline) {
  pollfd readable{socket, POLLIN, 0};
  const int left = milliseconds_until(deadline);
  // Returns false without polling once the deadline has passed.
  return left > 0 && ::poll(&readable, 1, left) > 0;
}

PeerSide wait_for_close(int socket, Clock::time_point deadline) {
  for (;;) {
    const PeerSide side = drop_what_arrived(socket);
    // Open comes back only after the deadline. Draining first means a close that arrives right at
    // the deadline still counts.
    if (side != PeerSide::Open || Clock::now() >= deadline) return side;
    pollfd readable{socket, POLLIN, 0};
    ::poll(&readable, 1, std::min(milliseconds_until(deadline), 100));
  }
}

// Closes our own descriptor before taking the other's. Self-assignment does nothing.
HeldSocket& HeldSocket::operator=(HeldSocket&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = other.socket_;
    other.socket_ = -1;
  }
  return *this;
}

void HeldSocket::close() {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
}

void HeldSocket::reset() {
  if (socket_ < 0) return;
  // Linger on with a zero timeout makes close discard queued data and send a reset instead of a
  // FIN.
  const linger at_once{1, 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  close();
}

}  // namespace bridge::tcp
