// The printer at the other end of a TCP connection, as Linux lets us see it from our socket: what
// it has acknowledged of ours, whether it closed or reset its side; the waits on it, each ending on
// one rule; and a socket kept past its user's close, which closes itself. Keeps no state but the
// held socket's descriptor.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>

namespace bridge::tcp {

using Clock = std::chrono::steady_clock;

// A connected non-blocking socket, or the errno of the attempt (ETIMEDOUT once `limit` passed).
struct Connected {
  int socket = -1;
  int error = 0;
};
Connected connect_within(int family, int type, int protocol, const sockaddr* address, socklen_t length,
                         std::chrono::milliseconds limit);

// Our bytes the peer has not acknowledged. Once our FIN is queued (`fin_queued`), it waits in the
// queue too until acknowledged, and is not counted. A reset carries no acknowledgement Linux reads:
// bytes the peer got just before it reset the connection may still count.
int unacknowledged(int socket, bool fin_queued);

// Our bytes never sent to the peer: they wait in our socket, or did when the connection was reset.
// Our FIN, once queued, is not counted.
int unsent(int socket, bool fin_queued);

// What became of the peer's side of a connection.
enum class PeerSide { Open, Closed, Reset };

// Reads and drops what the peer sent (data left unread in a socket turns its close into a reset)
// and tells what became of its side: a reset shows as a failed read, or as the socket's error
// where the peer had closed before.
PeerSide drop_what_arrived(int socket);

// The connection is gone: reset, or closed both ways (so, before our FIN, only a reset). Reads
// nothing.
bool gone(int socket);

// How a wait for the peer to take all we sent ended.
enum class Taken { All, Reset, Stalled };

// Waits until the peer has acknowledged every byte, or reset the connection, or nothing has moved
// for `stall` since `moved` (the last time anything went, on either side); what the peer sends
// meanwhile is read and dropped. `on_acknowledged` gets the bytes still unacknowledged as they
// shrink.
Taken wait_until_taken(int socket, bool fin_queued, Clock::time_point moved, Clock::duration stall,
                       const std::function<void(int)>& on_acknowledged);

// Waits until something arrives from the peer (data, its close, a reset) or `deadline` passes;
// whether it did.
bool wait_readable(int socket, Clock::time_point deadline);

// Waits until the peer closes its side (Closed) or resets the connection (Reset), reading and
// dropping what it sends meanwhile, or `deadline` passes (Open).
PeerSide wait_for_close(int socket, Clock::time_point deadline);

// A socket kept past the close of whoever used it. Its destructor closes it gracefully: what waits
// in it still goes to the peer. `reset()` closes it at once, dropping what waits: nothing more of it
// reaches the peer.
class HeldSocket {
 public:
  HeldSocket() = default;
  explicit HeldSocket(int socket) : socket_(socket) {}
  HeldSocket(HeldSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }
  HeldSocket& operator=(HeldSocket&& other) noexcept;
  HeldSocket(const HeldSocket&) = delete;
  HeldSocket& operator=(const HeldSocket&) = delete;
  ~HeldSocket() { close(); }

  int get() const { return socket_; }
  explicit operator bool() const { return socket_ >= 0; }
  void close();
  void reset();

 private:
  int socket_ = -1;
};

}  // namespace bridge::tcp
