// Relay throughput: a bridge prints one million lines (progress events and plain log lines,
// alternating); the host reads them, batches the log lines and sends every event into a sink.
// The floor reads the same output from the same program and parses each line, relaying nothing.
//
//   relay_bench TEST_BRIDGE [LINES]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge_runner.hpp"
#include "shell/app.hpp"

using nlohmann::json;
using namespace halvard;

namespace {

const char* kProgress = R"({"type":"progress","percent":42.5,"phase":"简化网格","step":3,"total":7})";
const char* kLog = "simplify: cluster 1834 collapsed 12 edges (error 0.00031)";

// Steps for the test bridge: the progress/log pair repeated lines / 2 times, then one complete
// event. For 1,000,000 lines that is 500,000 pairs, or 1,000,000 lines, plus the complete line:
// 1,000,001, the count main checks against.
std::string bridge_params(std::uint64_t lines) {
  std::string pair = std::string(kProgress) + "\n" + kLog + "\n";
  return json{{"steps",
               {{{"repeat", {{"count", lines / 2}, {"out", pair}}}},
                {{"out", R"({"type":"complete"})"
                         "\n"}}}}}
      .dump();
}

// Peak resident memory since the last reset, in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // Scans for the VmHWM line; stol skips the blank after the tag and stops at the kB unit. Without
  // /proc the stream fails, no line is read and -1 comes back.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void reset_peak_rss() {
  // Writing this value resets the peak that peak_rss_kib reports, so each run's figure covers that
  // run alone and not the rounds before it.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Figures {
  double seconds = 0;
  std::uint64_t lines = 0;   // bridge lines accounted for
  std::uint64_t events = 0;  // events that reached the sink (floor: none)
  long peak_kib = 0;
};

Figures run_relay(const std::string& bridge, std::uint64_t lines) {
  // The core gets fixed folder paths that do not exist; the run uses only its event sinks.
  auto core = std::make_shared<shell::AppCore>(shell::Paths::fixed("/nonexistent", "/nonexistent", "/nonexistent"));
  // Kept atomic; relaxed order is enough because they are read only after bridge_output_job has
  // returned.
  std::atomic<std::uint64_t> events{0}, relayed_lines{0};
  core->events.add_sink([&](const std::string&, const json& payload) {
    const auto& event = payload["event"];
    events.fetch_add(1, std::memory_order_relaxed);
    // A log_batch event accounts for as many bridge lines as its messages array holds, and every
    // other event (progress or complete) for one line, so the total matches the bridge's line
    // count however the logs are batched.
    if (event.is_object() && event.value("type", "") == "log_batch")
      relayed_lines.fetch_add(event["messages"].size(), std::memory_order_relaxed);
    else
      relayed_lines.fetch_add(1, std::memory_order_relaxed);
  });
  shell::AppHandle app(core);
  reset_peak_rss();
  auto start = std::chrono::steady_clock::now();
  auto child = ChildProcess::start(bridge, build_bridge_command({bridge, {}}, bridge_params(lines)));
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", bridge.c_str(), child.error().c_str());
    std::exit(1);
  }
  // The clock and the counters are read only after this returns, so the time covers the child's
  // whole output as relayed.
  bridge_output_job(std::move(child.value()), app, new_task_id(), ProgressChannel::Sidecar);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.lines = relayed_lines;
  f.events = events;
  f.peak_kib = peak_rss_kib();
  return f;
}

// Same child and parameters as run_relay, with no host: stdout is read and split by hand, and each
// line is parsed and thrown away.
Figures run_floor(const std::string& bridge, std::uint64_t lines) {
  reset_peak_rss();
  auto start = std::chrono::steady_clock::now();
  auto child = ChildProcess::start(bridge, build_bridge_command({bridge, {}}, bridge_params(lines)));
  if (!child) std::exit(1);
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  err.reset();
  Figures f;
  std::vector<char> buf(64 * 1024);
  std::string partial;
  for (;;) {
    ssize_t n = ::read(out.get(), buf.data(), buf.size());
    // An interrupted read is retried; end of output (0) or any other error ends the loop, and a
    // last line with no newline is never counted.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t start_at = 0;
    for (;;) {
      // Searches only the unread rest of this chunk; when start_at equals n the length is zero and
      // nothing is found.
      auto* nl = static_cast<char*>(std::memchr(buf.data() + start_at, '\n', n - start_at));
      if (!nl) {
        partial.append(buf.data() + start_at, n - start_at);
        break;
      }
      partial.append(buf.data() + start_at, nl - (buf.data() + start_at));
      // Parsed with exceptions off: a malformed line gives a discarded value instead of throwing,
      // so every line costs one parse either way.
      auto value = json::parse(partial, nullptr, false);
      (void)value;
      ++f.lines;
      partial.clear();
      // Example: chunk "ab\ncd" (n = 5): the newline is at 2, "ab" is parsed, start_at becomes 3,
      // the next search finds none and "cd" waits in partial for the next read.
      start_at = nl - buf.data() + 1;
    }
  }
  (void)child->wait();
  // The child has been waited for by now, so its exit falls inside the timed span.
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peak_kib = peak_rss_kib();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEST_BRIDGE [LINES]\n", argv[0]);
    return 2;
  }
  std::string bridge = argv[1];
  std::uint64_t lines = argc > 2 ? std::stoull(argv[2]) : 1000000;

  // Each round runs floor then relay back to back; with three rounds the sorted middle entry,
  // index 1, is the median.
  constexpr int kRounds = 3;
  std::vector<Figures> relay, floor;
  for (int i = 0; i < kRounds; ++i) {
    floor.push_back(run_floor(bridge, lines));
    relay.push_back(run_relay(bridge, lines));
  }
  auto by_time = [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; };
  std::sort(relay.begin(), relay.end(), by_time);
  std::sort(floor.begin(), floor.end(), by_time);
  const Figures& r = relay[kRounds / 2];
  const Figures& f = floor[kRounds / 2];
  // Peak RSS is the largest of all rounds, not the median run's.
  long relay_peak = 0, floor_peak = 0;
  for (auto& x : relay) relay_peak = std::max(relay_peak, x.peak_kib);
  for (auto& x : floor) floor_peak = std::max(floor_peak, x.peak_kib);

  std::printf("bridge lines per run:        %llu (progress and log lines, alternating), median of %d runs\n",
              static_cast<unsigned long long>(lines), kRounds);
  std::printf("relay: %.3f s, %.0f lines/s, %llu events into the sink (%.0f events/s), peak RSS %ld KiB\n", r.seconds,
              r.lines / r.seconds, static_cast<unsigned long long>(r.events), r.events / r.seconds, relay_peak);
  std::printf("floor (read + parse, no relay): %.3f s, %.0f lines/s, peak RSS %ld KiB\n", f.seconds,
              f.lines / f.seconds, floor_peak);
  std::printf("relay/floor throughput ratio: %.2f\n", (r.lines / r.seconds) / (f.lines / f.seconds));
  // Only the median runs are checked: each must account for every bridge line plus the complete
  // line.
  if (r.lines != lines + 1 || f.lines != lines + 1) {
    std::fprintf(stderr, "line count mismatch: relay %llu, floor %llu, expected %llu\n",
                 static_cast<unsigned long long>(r.lines), static_cast<unsigned long long>(f.lines),
                 static_cast<unsigned long long>(lines + 1));
    return 1;
  }
  return 0;
}
