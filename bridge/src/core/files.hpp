// Paths and the safe writing of output files, shared by the actions and the geometry writers.
//
// A run writes each output through a ".part" of its own beside it and renames that onto a name
// that is the run's own: a default name it reserved when it started, or the name the caller gave
// as it stood then. It never renames over a file that appeared since, and everything it made goes
// again unless it completes (core/run_files.hpp).
#pragma once

#include "core/error.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bridge {

namespace fs = std::filesystem;

// Text of a path for results and messages.
std::string path_text(const fs::path& p);
// The file's name without its last extension ("model" when nothing is left).
std::string stem_of(const fs::path& file);
// The extension in lower case, without its dot.
std::string lower_extension(const fs::path& path);
// Extensions (lower case, without the dot) under which STEP text and G-code text may be written.
bool is_step_extension(const std::string& extension);
bool is_gcode_extension(const std::string& extension);
// Makes sure the output's folder exists and can be written; OUTPUT_NOT_WRITABLE otherwise.
void prepare_output(const fs::path& output);

// Why a write failed, in the user's words ("磁盘空间不足"); empty when the error number tells
// nothing a user can act on.
std::string write_failure_cause(int error_number);
// The error a library's failed write most likely met, which the library does not report: `observed`
// (errno after the failure) when it is a storage error, else ENOSPC when the output's file system
// has no room left, else 0.
int storage_error(const fs::path& file, int observed);
// OUTPUT_NOT_WRITABLE naming the output (never its ".part") and the cause:
// "写出模型文件失败：<文件>（磁盘空间不足）". `reason` is a library's own account, for the log.
[[noreturn]] void fail_write(const fs::path& file, int error_number, std::string_view what = "写出模型文件失败",
                             std::string_view reason = {});
// The output a file stands for: a ".part" of this run gives its target, any other path itself.
fs::path output_of(const fs::path& file);

// A file written through stdio that keeps the first failure's error number, so that the message
// can say why (a full disk shows only when the buffer is flushed or the file closed).
class OutputFile {
 public:
  // `what` opens the failure message.
  explicit OutputFile(const fs::path& path, std::string_view what = "写出模型文件失败");
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // False once a write has failed; the first failure is what `close` reports.
  bool write(const void* data, std::size_t size);
  // Flushes and closes; OUTPUT_NOT_WRITABLE with the cause when anything failed.
  void close();

 private:
  fs::path path_;
  std::string what_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// Reserves an output name and its siblings at once by creating each of them, empty, only where
// nothing exists yet. False when one of them is taken (what was made is given back);
// OUTPUT_NOT_WRITABLE when the folder refuses new files.
bool reserve_outputs(const std::vector<fs::path>& names);
// Notes what stands at a name the caller chose, so that the run replaces only that.
void claim_output(const fs::path& output);

// A temporary file that only this run uses (its name holds the run's token): removed unless the
// run completes, and announced to the host, which removes it should the run be killed outright.
void own_temporary(const fs::path& file);
// A ".part" of this run beside `target`, announced before it exists.
fs::path begin_part(const fs::path& target);
// Renames the finished ".part" onto its target if the target is still what the run found there
// (its reservation, the caller's file, or nothing): OUTPUT_CHANGED when another program has
// written there meanwhile. The ".part" is removed when it cannot go into place.
void commit_part(const fs::path& part, const fs::path& target);
// Removes a ".part" that will not be finished.
void abandon_part(const fs::path& part);

// Writes through a ".part" of this run and renames it into place, so that a failed or
// interrupted write never leaves a truncated output behind.
template <typename WriteFn>
void write_atomically(const fs::path& target, WriteFn&& write) {
  const fs::path part = begin_part(target);
  try {
    write(part);
  } catch (...) {
    abandon_part(part);
    throw;
  }
  commit_part(part, target);
}

}  // namespace bridge
