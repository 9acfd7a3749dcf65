// Preloaded into Debian's proftpd by the printer tests, to make its sessions act as a busy or a
// dying printer's. A data connection is a TCP socket whose own port is not FTPD_CONTROL_PORT
// (proftpd moves sockets from one descriptor to another, so they are told apart by their ports).
//   FTPD_PAUSE_AFTER_FLIGHT=SECONDS: once the session has written on a data connection (its TLS
//     flight) and goes to read the client's answer, it stops for SECONDS first, once per connection.
//   FTPD_DIE_AFTER=BYTES: the session is killed once it has read BYTES on its data connections.
// Everything else is passed on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int control_port = 990, pause_seconds;
static long long die_after;

// The data connection last seen, by the client's port, and what happened on it.
static int data_peer;
static int wrote_on_data, paused;
static long long read_on_data;

// Read as the program starts: proftpd clears its environment.
__attribute__((constructor)) static void read_settings(void) {
  const char* value = getenv("FTPD_CONTROL_PORT");
  if (value) control_port = atoi(value);
  value = getenv("FTPD_PAUSE_AFTER_FLIGHT");
  if (value) pause_seconds = atoi(value);
  value = getenv("FTPD_DIE_AFTER");
  if (value) die_after = atoll(value);
}

static int port_of(const struct sockaddr_storage* address) {
  if (address->ss_family == AF_INET) return ntohs(((const struct sockaddr_in*)address)->sin_port);
  if (address->ss_family == AF_INET6) return ntohs(((const struct sockaddr_in6*)address)->sin6_port);
  return 0;
}

// Whether `fd` is a data connection; a new one starts afresh.
static int on_data_connection(int fd) {
  struct sockaddr_storage own, peer;
  socklen_t length = sizeof own;
  if (getsockname(fd, (struct sockaddr*)&own, &length) != 0 || port_of(&own) == 0 || port_of(&own) == control_port)
    return 0;
  length = sizeof peer;
  if (getpeername(fd, (struct sockaddr*)&peer, &length) != 0) return 0;
  if (port_of(&peer) != data_peer) {
    data_peer = port_of(&peer);
    wrote_on_data = paused = 0;
  }
  return 1;
}

static void before_read(int fd) {
  if (!pause_seconds || !on_data_connection(fd) || !wrote_on_data || paused) return;
  paused = 1;
  struct timespec left = {pause_seconds, 0};
  while (nanosleep(&left, &left) != 0) {
  }
}

static void after_read(int fd, ssize_t got) {
  if (!die_after || got <= 0 || !on_data_connection(fd)) return;
  read_on_data += got;
  if (read_on_data >= die_after) raise(SIGKILL);
}

static void after_write(int fd, ssize_t put) {
  if (pause_seconds && put > 0 && on_data_connection(fd)) wrote_on_data = 1;
}

ssize_t read(int fd, void* buffer, size_t size) {
  ssize_t (*real)(int, void*, size_t) = dlsym(RTLD_NEXT, "read");
  before_read(fd);
  const ssize_t got = real(fd, buffer, size);
  after_read(fd, got);
  return got;
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  ssize_t (*real)(int, void*, size_t, int) = dlsym(RTLD_NEXT, "recv");
  before_read(fd);
  const ssize_t got = real(fd, buffer, size, flags);
  after_read(fd, got);
  return got;
}

ssize_t write(int fd, const void* buffer, size_t size) {
  ssize_t (*real)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
  const ssize_t put = real(fd, buffer, size);
  after_write(fd, put);
  return put;
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  ssize_t (*real)(int, const void*, size_t, int) = dlsym(RTLD_NEXT, "send");
  const ssize_t put = real(fd, buffer, size, flags);
  after_write(fd, put);
  return put;
}
