// Sealed memory files: what the web process receives is exactly the reply's bytes, and nobody can
// change them afterwards, neither the host through the descriptor nor the page through its copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/sealed_file.hpp"

namespace {

shell::Bytes read_all(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  shell::Bytes out(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  EXPECT_EQ(done, out.size());
  return out;
}

TEST(SealedMemoryFile, HoldsExactlyTheBytesOfAnySize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{8191}, size_t{3} * 1024 * 1024 + 7}) {
    shell::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    auto file = shell::sealed_memory_file(bytes);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(read_all(file->get()), bytes) << "size " << size;
  }
}

TEST(SealedMemoryFile, CannotBeWrittenResizedOrUnsealed) {
  auto file = shell::sealed_memory_file(shell::Bytes{1, 2, 3, 4});
  ASSERT_TRUE(file) << file.error();
  int fd = file->get();
  const std::uint8_t other[] = {9, 9};
  EXPECT_LT(pwrite(fd, other, sizeof other, 0), 0);
  EXPECT_NE(ftruncate(fd, 1), 0);
  EXPECT_NE(ftruncate(fd, 100), 0);
  EXPECT_EQ(mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_NE(fcntl(fd, F_GET_SEALS) & F_SEAL_SEAL, 0);
  EXPECT_NE(fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL), 0);
  // A private copy-on-write view may change; the file does not.
  void* view = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  static_cast<std::uint8_t*>(view)[0] = 42;
  munmap(view, 4);
  EXPECT_EQ(read_all(fd), (shell::Bytes{1, 2, 3, 4}));
}

TEST(SealedMemoryFile, TheDescriptorIsClosedWithItsOwner) {
  int fd = -1;
  {
    auto file = shell::sealed_memory_file(shell::Bytes{1});
    ASSERT_TRUE(file) << file.error();
    fd = file->get();
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_LT(fcntl(fd, F_GETFD), 0);
}

}  // namespace
