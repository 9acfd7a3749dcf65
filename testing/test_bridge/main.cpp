// A bridge that plays a scenario instead of doing geometry work, for the host's tests and benches.
//
//   test_bridge [script] --json-params '{"steps": [ ... ]}'
//
// Without "steps" it plays the steps of a scenario file for the action (scenario.hpp), and
// without either it answers like a bridge that did its work: one "complete" event holding its
// argument vector and parameters (and, when started with --secrets-stdin, the text it read from
// standard input as "stdin"), then exit status 0. Each step is an object with one key:
//   {"out": "text"}               raw text on standard output (add "\n" yourself)
//   {"out_hex": "ff0a"}           raw bytes on standard output
//   {"err": "text"} / {"err_hex"}  the same on standard error
//   {"err_fill": n}               n bytes of "e" on standard error
//   {"repeat": {"count": n, "out": "text"}}   the text n times on standard output
//   {"argv": true}                {"argv": [...], "params": "<raw JSON text>", "type": "argv"}
//                                 (plus "stdin" as above)
//   {"sleep_ms": n}
//   {"until_file": "path"}        waits until the file exists (a test lets the run go on when it has
//                                 seen what it wanted to see meanwhile; gives up after two minutes)
//   {"touch": "path"}             creates an empty file
//   {"reserve": "path"}           takes an output name as the bridge does: a new empty file, announced
//                                 as {"ctime_ns", "device", "generation", "inode", "path",
//                                 "type": "reserved"}
//   {"rename": {"from": "a", "to": "b"}}   renames a file (a finished ".part" put into place)
//   {"copy": {"from": "a", "to": "b"}}   copies a file (a product made "from" the input)
//   {"ignore_term": true}         SIGTERM is ignored from now on (also by later grandchildren)
//   {"grandchild": seconds}       starts a child that sleeps and holds the output pipes, then
//                                 writes {"pid": n, "type": "grandchild"}
//   {"close_stdout": true}
//   {"signal": n}                 the process ends itself with signal n
//   {"exit": n}                   exit status n (default at the end: 0)
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "scenario.hpp"

using nlohmann::json;

namespace {

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader has gone; nothing to do about it
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void repeat(int fd, const std::string& text, std::uint64_t count) {
  // Chunks of about 1 MiB keep the writes few without holding the whole output in memory. The
  // chunk is made once and written again; only a shorter last one is cut from it.
  std::uint64_t per_chunk = std::max<std::uint64_t>(1, (1 << 20) / std::max<std::size_t>(1, text.size()));
  std::string chunk;
  chunk.reserve(std::min(count, per_chunk) * text.size());
  for (std::uint64_t i = 0; i < std::min(count, per_chunk); ++i) chunk += text;
  while (count > 0) {
    std::uint64_t n = std::min(count, per_chunk);
    if (n == per_chunk)
      write_all(fd, chunk);
    else
      write_all(fd, chunk.substr(0, n * text.size()));
    count -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string params_text;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--json-params") params_text = argv[i + 1];
  json params = json::parse(params_text, nullptr, false);
  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);

  // Standard input is read only when the host says it writes to it; otherwise it may be the
  // host's own and never end.
  json stdin_text = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--secrets-stdin") continue;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(0, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    stdin_text = text;
  }

  json steps = params.is_object() && params.contains("steps") ? params["steps"] : test_bridge::scenario_steps(params);
  if (steps.is_null()) {
    json done{{"type", "complete"}, {"argv", args}, {"params", params_text}};
    if (!stdin_text.is_null()) done["stdin"] = stdin_text;
    write_all(1, done.dump() + "\n");
    return 0;
  }

  for (const auto& step : steps) {
    if (step.contains("out"))
      write_all(1, step["out"].get<std::string>());
    else if (step.contains("out_hex"))
      write_all(1, from_hex(step["out_hex"].get<std::string>()));
    else if (step.contains("err"))
      write_all(2, step["err"].get<std::string>());
    else if (step.contains("err_hex"))
      write_all(2, from_hex(step["err_hex"].get<std::string>()));
    else if (step.contains("err_fill"))
      repeat(2, "e", step["err_fill"].get<std::uint64_t>());
    else if (step.contains("repeat"))
      repeat(1, step["repeat"]["out"].get<std::string>(), step["repeat"]["count"].get<std::uint64_t>());
    else if (step.contains("argv")) {
      json echo{{"type", "argv"}, {"argv", args}, {"params", params_text}};
      if (!stdin_text.is_null()) echo["stdin"] = stdin_text;
      write_all(1, echo.dump() + "\n");
    } else if (step.contains("sleep_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    else if (step.contains("until_file")) {
      const std::filesystem::path gate = step["until_file"].get<std::string>();
      for (int i = 0; i < 6000 && !std::filesystem::exists(gate); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (step.contains("touch")) {
      int fd = ::open(step["touch"].get<std::string>().c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    } else if (step.contains("reserve")) {
      const std::string path = step["reserve"].get<std::string>();
      int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      struct stat st {};
      ::fstat(fd, &st);
      long generation = 0;
      if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
      ::close(fd);
      json reserved{{"type", "reserved"},
                    {"path", path},
                    {"device", static_cast<std::uint64_t>(st.st_dev)},
                    {"inode", static_cast<std::uint64_t>(st.st_ino)},
                    {"generation", static_cast<std::uint64_t>(static_cast<unsigned long>(generation))},
                    {"ctime_ns", static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec}};
      write_all(1, reserved.dump() + "\n");
    } else if (step.contains("rename")) {
      std::error_code ignored;  // a failed rename leaves the names as they were, which the caller checks
      std::filesystem::rename(step["rename"]["from"].get<std::string>(), step["rename"]["to"].get<std::string>(),
                              ignored);
    } else if (step.contains("copy")) {
      std::error_code ignored;  // a missing source leaves no product, which is what the caller checks
      std::filesystem::copy_file(step["copy"]["from"].get<std::string>(), step["copy"]["to"].get<std::string>(),
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    } else if (step.contains("ignore_term")) {
      ::signal(SIGTERM, SIG_IGN);
    } else if (step.contains("grandchild")) {
      int secs = step["grandchild"].get<int>();
      pid_t pid = ::fork();
      if (pid == 0) {
        ::sleep(static_cast<unsigned>(secs));
        ::_exit(0);
      }
      write_all(1, json{{"type", "grandchild"}, {"pid", pid}}.dump() + "\n");
    } else if (step.contains("close_stdout")) {
      ::close(1);
    } else if (step.contains("signal")) {
      int sig = step["signal"].get<int>();
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    }
  }
  return 0;
}
