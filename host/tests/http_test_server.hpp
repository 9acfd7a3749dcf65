#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the host's HTTP tests. It hands each request to a
// handler that writes raw bytes, so tests control every byte of the answer (odd header bytes, a
// head without its body, a stall) and see every byte the client sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvard::testing {

struct RawRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and header lines, exactly as received
  std::string body;

  /// Header lines as received ("Name: value"), without the request line.
  std::vector<std::string> header_lines() const {
    std::vector<std::string> out;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      const size_t next = head.find("\r\n", pos + 2);
      if (next == std::string::npos || next == pos + 2) break;
      out.push_back(head.substr(pos + 2, next - pos - 2));
      pos = next;
    }
    return out;
  }
  bool has_header(std::string_view name) const {
    for (const auto& line : header_lines()) {
      if (line.size() > name.size() && line[name.size()] == ':' &&
          strncasecmp(line.data(), name.data(), name.size()) == 0)
        return true;
    }
    return false;
  }
};

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

/// A complete response with Content-Length and "Connection: close".
inline std::string response(int status, std::string_view reason, const std::vector<std::string>& headers,
                            std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

/// A TCP socket bound to 127.0.0.1:`port` (0: a port the kernel picks). With `shared`, a second
/// socket of this process may bind the same port (SO_REUSEPORT), which nothing else is given.
inline int bound_loopback_socket(uint16_t port, bool shared) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("loopback socket: bind failed: " + std::string(std::strerror(errno)));
  }
  return fd;
}

inline uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

/// A port nobody listens on, for the object's life: a socket bound there and not listening makes
/// every connection to it refused, and while it is bound the kernel gives the port to no one else
/// (a port found free and let go could be anybody's by the time the test connects).
class ClosedPort {
 public:
  ClosedPort() : fd_(bound_loopback_socket(0, false)), port_(bound_port(fd_)) {}
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_;
};

class LoopbackServer {
 public:
  /// The handler answers one request on `fd`; the connection is closed when it returns.
  using Handler = std::function<void(const RawRequest&, int fd, LoopbackServer&)>;

  // The port is the one the kernel gave the holder, a second socket bound beside the listening one
  // and never listening: it keeps the port the server's once the listening socket is shut.
  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)), holder_fd_(bound_loopback_socket(0, true)), port_(bound_port(holder_fd_)) {
    listen_fd_ = bound_loopback_socket(static_cast<uint16_t>(port_), true);
    if (::listen(listen_fd_, 16) != 0) {
      ::close(listen_fd_);
      ::close(holder_fd_);
      throw std::runtime_error("loopback server: listen failed");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& t : connections_) t.join();
    ::close(holder_fd_);
  }

  /// Closes the listening socket: connections already accepted go on, new ones are refused, as by a
  /// port nobody listens on. The port stays the server's until it is stopped.
  void stop_accepting() { ::shutdown(listen_fd_, SHUT_RDWR); }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int connection_count() const { return connection_count_.load(); }

  /// For handlers that stall: returns when the server is being stopped.
  void wait_until_stopped() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stopping_; });
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connection_count_;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until the head is complete and then Content-Length bytes of body; gives up when the
  // server stops or the peer goes away.
  bool read_request(int fd, RawRequest& req) {
    std::string buf;
    char chunk[4096];
    size_t head_end = std::string::npos;
    size_t want = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = buf.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          req.head = buf.substr(0, head_end + 2);
          const size_t sp1 = req.head.find(' ');
          const size_t sp2 = req.head.find(' ', sp1 + 1);
          req.method = req.head.substr(0, sp1);
          req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
          for (const auto& line : req.header_lines()) {
            if (strncasecmp(line.c_str(), "content-length:", 15) == 0) want = std::stoul(line.substr(15));
          }
        }
      }
      if (head_end != std::string::npos && buf.size() >= head_end + 4 + want) {
        req.body = buf.substr(head_end + 4, want);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
      }
      if (ready <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  void serve(int fd) {
    RawRequest req;
    if (read_request(fd, req)) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      handler_(req, fd, *this);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  Handler handler_;
  int holder_fd_ = -1;
  int port_ = 0;
  int listen_fd_ = -1;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<RawRequest> requests_;
  std::atomic<int> connection_count_{0};
};

/// A listening socket whose accept queue is full and never drained: a connection attempt to it
/// is neither accepted nor refused, like a host that does not answer.
class UnansweredListener {
 public:
  UnansweredListener() : fd_(bound_loopback_socket(0, false)), port_(bound_port(fd_)) {
    if (::listen(fd_, 0) != 0) {
      ::close(fd_);
      throw std::runtime_error("unanswered listener: listen failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // Fill the queue: once it holds more than the backlog, further SYNs are dropped. The fillers'
    // handshakes end when the kernel gets to them, so the queue is watched until it is full.
    for (int i = 0; i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!queue_full()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("unanswered listener: its accept queue never filled");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~UnansweredListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // For a listening socket Linux reports the accept queue's length and its backlog in these two.
  bool queue_full() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_unacked > info.tcpi_sacked;
  }

  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace halvard::testing
