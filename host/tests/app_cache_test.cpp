// The cache figure and its clearing, on a seeded application folder, through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "commands.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::CapturedReply;
using testsupport::TestApp;

// Creates missing parent folders and writes exactly `bytes` bytes, so the expected figures add up
// precisely.
void write(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Sends the command with empty arguments through the dispatcher and waits for the reply. A
// rejection fails the test and prints its message.
json dispatch(const TestApp& app, const std::string& command) {
  CapturedReply captured;
  EXPECT_TRUE(halvard::invoke_handler(app.handle, {command, json::object(), captured.reply}));
  auto outcome = captured.wait();
  EXPECT_TRUE(std::holds_alternative<json>(outcome)) << std::get<shell::Rejection>(outcome).message;
  return std::get<json>(outcome);
}

TEST(AppCache, MeasuresTheCacheFolderAndClearsOnlyWhatIsDisposable) {
  TestApp app;
  const fs::path cache = app.root / "data" / "cache", data = app.root / "data";
  write(cache / "webview" / "WebKitCache" / "blob", 4000);
  write(cache / "updates" / "corvela-0.2.0.tar.gz", 2000);
  write(cache / "updates" / ".staging" / "corvela", 300);
  write(cache / "thumbs" / "a.png.part", 500);
  write(cache / "keep.bin", 7);
  // Outside the cache: stored page data, the database, a library file and the engine.
  const std::vector<fs::path> kept = {data / "webview" / "localstorage" / "corvela.sqlite3", data / "halvard.db",
                                      data / "library" / "photo.part", data / "engines" / "cad_engine_bridge"};
  for (const auto& p : kept) write(p, 100);
  // A partial engine download an ended run left behind.
  write(data / "engines" / ".cad_engine.zip.part", 100);

  // 6807 = 4000 + 2000 + 300 + 500 + 7: only files below the cache folder count.
  EXPECT_EQ(dispatch(app, "get_cache_usage"), (json{{"bytes", 6807}}));
  // The reply is what remains afterwards. That is 4007 = the 4000-byte webview blob plus
  // keep.bin's 7; the update package, the staging file and the thumbnail ".part" are removed.
  EXPECT_EQ(dispatch(app, "clear_cache"), (json{{"bytes", 4007}}));

  EXPECT_TRUE(fs::exists(cache / "updates"));
  // The updates folder is emptied but kept.
  EXPECT_TRUE(fs::is_empty(cache / "updates"));
  EXPECT_FALSE(fs::exists(cache / "thumbs" / "a.png.part"));
  EXPECT_TRUE(fs::exists(cache / "keep.bin"));
  for (const auto& p : kept) EXPECT_EQ(fs::file_size(p), 100u) << p;
  // The engine's partial download is removed too, although it lies outside the cache and never
  // counts in the figure.
  EXPECT_FALSE(fs::exists(data / "engines" / ".cad_engine.zip.part"));
  EXPECT_EQ(dispatch(app, "get_cache_usage"), (json{{"bytes", 4007}}));
}

TEST(AppCache, AMissingCacheFolderMeasuresZero) {
  TestApp app;
  // A missing cache folder is not an error: both commands answer 0.
  EXPECT_EQ(dispatch(app, "get_cache_usage"), (json{{"bytes", 0}}));
  EXPECT_EQ(dispatch(app, "clear_cache"), (json{{"bytes", 0}}));
}

}  // namespace
