// Preloaded into Debian's proftpd by the printer tests, to make its sessions act as a busy, a dying
// or a hung printer's. A data connection is a TCP socket whose own port is not FTPD_CONTROL_PORT
// (proftpd moves sockets from one descriptor to another, so they are told apart by their ports).
//   FTPD_PAUSE_AFTER_FLIGHT=SECONDS: once the session has written on a data connection (its TLS
//     flight) and goes to read the client's answer, it stops for SECONDS first, once per connection.
//   FTPD_DIE_AFTER=BYTES: the session is killed once it has read BYTES on its data connections (as
//     they come off the sockets: TLS records, the handshakes' too).
//   FTPD_FREEZE_AFTER=BYTES: once the session has read BYTES on its data connections (counted so
//     too), it hangs in that read for good: it reads and writes nothing more, the kernel still
//     taking in what fits its buffers.
//   FTPD_CUT_CONTROL_AFTER=BYTES: once the session has read BYTES on its data connections (counted
//     so too), its control connection is reset under it, as a connection that dies: the client
//     gets a TCP reset, the session finds the connection gone at its next use of it.
//   FTPD_RESET_INSTEAD_OF_226=1: where the session would write its reply to a finished transfer (as
//     for FTPD_FREEZE_AFTER_226), its control connection is reset instead, and the write fails as
//     on a connection reset: the file is written, its reply never goes.
//   FTPD_FREEZE_AFTER_226=1: the session hangs for good right after its reply to a finished transfer:
//     once a data connection it read from has been closed, its next write on the control connection
//     (the 226, or whatever ends the transfer) goes out, and then nothing more does.
//   FTPD_TRACE=PATH: each of these, as it happens, appends a line to PATH, the last field the time
//     on CLOCK_MONOTONIC in seconds:
//       "paused SECONDS T" as the pause starts, "resumed T" as it ends, "killed READ T" just before
//       the kill, "frozen READ T" as the session hangs after reading, "control cut READ T" once its
//       control connection is reset, "control cut for 226 T" as it is reset in place of the reply,
//       "frozen after 226 T" once the reply has been written (READ: what it had read on its data
//       connections by then).
// A hung session leaves once the proftpd that started it is gone, or on SIGTERM, which that proftpd
// sends its sessions as it stops. Everything else is passed on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int control_port = 990, pause_seconds, freeze_after_226, reset_instead_of_226;
static long long die_after, freeze_after, cut_control_after;
static char trace_path[4096];
// The trace, opened before the session locks itself into the user's folder, where its path is gone.
static int trace_fd = -1;

// The data connection last seen, by the client's port, the descriptors it was seen on, and what
// happened on it.
static int data_peer;
#define KEPT_DESCRIPTORS 1024
static char data_descriptor[KEPT_DESCRIPTORS];
static int wrote_on_data, paused;
static long long read_on_connection;
// What the session read on all its data connections; whether one it read from has been closed.
static long long read_on_data;
static int data_closed;

// Read as the program starts: proftpd clears its environment.
__attribute__((constructor)) static void read_settings(void) {
  const char* value = getenv("FTPD_CONTROL_PORT");
  if (value) control_port = atoi(value);
  value = getenv("FTPD_PAUSE_AFTER_FLIGHT");
  if (value) pause_seconds = atoi(value);
  value = getenv("FTPD_DIE_AFTER");
  if (value) die_after = atoll(value);
  value = getenv("FTPD_FREEZE_AFTER");
  if (value) freeze_after = atoll(value);
  value = getenv("FTPD_CUT_CONTROL_AFTER");
  if (value) cut_control_after = atoll(value);
  value = getenv("FTPD_RESET_INSTEAD_OF_226");
  if (value) reset_instead_of_226 = atoi(value);
  value = getenv("FTPD_FREEZE_AFTER_226");
  if (value) freeze_after_226 = atoi(value);
  value = getenv("FTPD_TRACE");
  if (value && strlen(value) < sizeof trace_path) strcpy(trace_path, value);
}

// The calls passed on, found once: the shim's own writes must not go through its wrappers.
#define REAL(name) \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

// The trace opened for appending, made so that the sessions, which run as nobody, can append to it
// too when root made it. -1 if there is none.
static int open_trace(void) {
  if (!trace_path[0]) return -1;
  int fd = open(trace_path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)fchmod(fd, 0666);  // past the umask
    return fd;
  }
  return open(trace_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

__attribute__((format(printf, 1, 2))) static void trace(const char* format, ...) {
  if (!trace_path[0]) return;
  const int saved = errno;
  char line[160];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (length >= 0 && (size_t)length < sizeof line)
    length += snprintf(line + length, sizeof line - length, " %lld.%06ld\n", (long long)now.tv_sec, now.tv_nsec / 1000);
  if (length > 0 && (size_t)length < sizeof line) {
    // One write a line: with O_APPEND, the lines of sessions side by side never mix.
    const int fd = trace_fd >= 0 ? trace_fd : open_trace();
    if (fd >= 0) {
      REAL(write);
      REAL(close);
      (void)!real_write(fd, line, length);
      if (fd != trace_fd) real_close(fd);
    }
  }
  errno = saved;
}

static int port_of(const struct sockaddr_storage* address) {
  if (address->ss_family == AF_INET) return ntohs(((const struct sockaddr_in*)address)->sin_port);
  if (address->ss_family == AF_INET6) return ntohs(((const struct sockaddr_in6*)address)->sin6_port);
  return 0;
}

// The socket's own port, and its peer's in `peer_port`, if it is a connected TCP one; 0 otherwise.
static int ports_of(int fd, int* peer_port) {
  struct sockaddr_storage own, peer;
  socklen_t length = sizeof own;
  if (getsockname(fd, (struct sockaddr*)&own, &length) != 0 || port_of(&own) == 0) return 0;
  length = sizeof peer;
  if (getpeername(fd, (struct sockaddr*)&peer, &length) != 0) return 0;
  *peer_port = port_of(&peer);
  return port_of(&own);
}

static int on_control_connection(int fd) {
  int peer;
  return ports_of(fd, &peer) == control_port;
}

// Whether `fd` is a data connection; a new one starts afresh.
static int on_data_connection(int fd) {
  int peer;
  const int own = ports_of(fd, &peer);
  if (own == 0 || own == control_port) return 0;
  if (peer != data_peer) {
    data_peer = peer;
    wrote_on_data = paused = 0;
    read_on_connection = 0;
    memset(data_descriptor, 0, sizeof data_descriptor);
  }
  if (fd < KEPT_DESCRIPTORS) data_descriptor[fd] = 1;
  return 1;
}

// Hangs for good, until the proftpd that started the session is gone or stops it: what the session
// got is left unanswered, as a printer that hung would.
__attribute__((noreturn)) static void freeze(void) {
  const pid_t parent = getppid();
  signal(SIGTERM, SIG_DFL);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &term, NULL);
  for (;;) {
    struct timespec tick = {0, 100 * 1000 * 1000};
    nanosleep(&tick, NULL);
    if (getppid() != parent) _exit(1);
  }
}

// Resets a connection and leaves its descriptor in place: a connect to no address disconnects a
// TCP socket, with a reset where it was connected.
static int reset_in_place(int fd) {
  const struct sockaddr unspecified = {.sa_family = AF_UNSPEC};
  return connect(fd, &unspecified, sizeof unspecified) == 0;
}

static void cut_control_connection(void) {
  for (int fd = 0; fd < KEPT_DESCRIPTORS; ++fd) {
    if (!on_control_connection(fd)) continue;
    if (reset_in_place(fd)) trace("control cut %lld", read_on_data);
    return;
  }
}

// Whether the write on `fd` is to fail: the reply to a finished transfer, where its connection is
// reset instead.
static int reset_instead(int fd) {
  if (!reset_instead_of_226 || !data_closed || !on_control_connection(fd)) return 0;
  reset_instead_of_226 = 0;  // once
  if (reset_in_place(fd)) trace("control cut for 226");
  errno = ECONNRESET;
  return 1;
}

static void before_read(int fd) {
  if (!pause_seconds || !on_data_connection(fd) || !wrote_on_data || paused) return;
  paused = 1;
  trace("paused %d", pause_seconds);
  struct timespec left = {pause_seconds, 0};
  while (nanosleep(&left, &left) != 0) {
  }
  trace("resumed");
}

static void after_read(int fd, ssize_t got) {
  if ((!die_after && !freeze_after && !freeze_after_226 && !cut_control_after && !reset_instead_of_226) || got <= 0 ||
      !on_data_connection(fd))
    return;
  read_on_data += got;
  read_on_connection += got;
  if (die_after && read_on_data >= die_after) {
    trace("killed %lld", read_on_data);
    raise(SIGKILL);
  }
  if (cut_control_after && read_on_data >= cut_control_after) {
    cut_control_after = 0;  // once
    cut_control_connection();
  }
  if (freeze_after && read_on_data >= freeze_after) {
    trace("frozen %lld", read_on_data);
    freeze();
  }
}

static void after_write(int fd, ssize_t put) {
  if (put <= 0) return;
  if (freeze_after_226 && data_closed && on_control_connection(fd)) {
    trace("frozen after 226");
    freeze();
  }
  if ((pause_seconds || freeze_after_226) && on_data_connection(fd)) wrote_on_data = 1;
}

// Each wrapper leaves errno as the call it passes on set it.
#define READING(call)                \
  const int before = errno;          \
  before_read(fd);                   \
  errno = before;                    \
  const ssize_t got = call;          \
  const int after = errno;           \
  after_read(fd, got);               \
  errno = after;                     \
  return got

#define WRITING(call)                \
  if (reset_instead(fd)) return -1;  \
  const ssize_t put = call;          \
  const int after = errno;           \
  after_write(fd, put);              \
  errno = after;                     \
  return put

// proftpd's sockets are read and written with read and write, by OpenSSL once TLS is on as by
// proftpd before; recv and send are proftpd's too, and the vectored and message calls are here so
// that a build reading through them does not slip past the shim.
ssize_t read(int fd, void* buffer, size_t size) {
  REAL(read);
  READING(real_read(fd, buffer, size));
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  REAL(recv);
  // What is peeked at is read again after, and counted then.
  if (flags & MSG_PEEK) return real_recv(fd, buffer, size, flags);
  READING(real_recv(fd, buffer, size, flags));
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, struct sockaddr* from, socklen_t* length) {
  REAL(recvfrom);
  if (flags & MSG_PEEK) return real_recvfrom(fd, buffer, size, flags, from, length);
  READING(real_recvfrom(fd, buffer, size, flags, from, length));
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  REAL(recvmsg);
  if (flags & MSG_PEEK) return real_recvmsg(fd, message, flags);
  READING(real_recvmsg(fd, message, flags));
}

ssize_t readv(int fd, const struct iovec* parts, int count) {
  REAL(readv);
  READING(real_readv(fd, parts, count));
}

ssize_t write(int fd, const void* buffer, size_t size) {
  REAL(write);
  WRITING(real_write(fd, buffer, size));
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  REAL(send);
  WRITING(real_send(fd, buffer, size, flags));
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const struct sockaddr* to, socklen_t length) {
  REAL(sendto);
  WRITING(real_sendto(fd, buffer, size, flags, to, length));
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  REAL(sendmsg);
  WRITING(real_sendmsg(fd, message, flags));
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(writev);
  WRITING(real_writev(fd, parts, count));
}

// A transfer's end: with TLS, the client's close_notify ends the reading without any read coming
// back empty, so the data connection is seen going as proftpd closes it. It is known by its
// descriptors, as the client may have reset it by then, leaving it without a peer to tell it by.
int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < KEPT_DESCRIPTORS && data_descriptor[fd]) {
    data_descriptor[fd] = 0;
    if (read_on_connection > 0) data_closed = 1;
  }
  return real_close(fd);
}

// The session is about to lock itself into the user's folder: the trace is opened while its path
// can still be reached.
int chroot(const char* path) {
  REAL(chroot);
  if (trace_fd < 0) {
    const int before = errno;
    trace_fd = open_trace();
    errno = before;
  }
  return real_chroot(path);
}
