// Sealed memory files for handing reply bytes to the web process without a copy per reader.
#include "sealed_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell {

Result<UniqueFd> sealed_memory_file(const Bytes& bytes) {
  UniqueFd fd(memfd_create("corvela-reply-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return error(std::string("memfd_create: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(std::string("write: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return error(std::string("sealing: ") + std::strerror(errno));
  return fd;
}

}  // namespace shell
