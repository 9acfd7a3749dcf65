#pragma once
// Installing the CAD engine from a package URL: a streamed download with SHA-256 and a minisign
// signature beside it (the URL's path + ".minisig"), then either the bare executable or the
// contents of a ZIP archive moved into the "engines" folder of the local application data. The
// engine in place is only ever replaced by a complete new one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/paths.hpp"
#include "shell/result.hpp"

namespace halvard {

/// The installed engine's file name inside "engines" (where the detection looks for it).
inline constexpr const char* kCadEngineFileName = "cad_engine_bridge";
inline constexpr const char* kCadEngineProgressEvent = "cad-engine-download-progress";

struct CadDownloadOptions {
  /// The least time between two "downloading" events.
  std::chrono::milliseconds progress_interval{200};
  /// A transfer that receives nothing for this long is given up.
  std::chrono::milliseconds stall_timeout{60'000};
  /// The minisign public key the package must be signed with, in its setting form (base64 of the
  /// key's text); the updater's key. Without one nothing is installed.
  std::string signing_key;
};

inline constexpr const char* kCadSignatureRefused = "引擎包签名校验失败，已拒绝安装";

using ProgressSink = std::function<void(const nlohmann::json& progress)>;

/// Downloads and installs the engine; resolves with {path, sha256, size, success}. Only one runs
/// at a time: a second call while one runs is refused at once.
shell::Result<nlohmann::json> download_engine(const shell::Paths& paths, const ProgressSink& emit,
                                              const std::string& url, const std::optional<std::string>& expected_sha256,
                                              const CadDownloadOptions& options);

/// Removes the partial downloads an ended run left in "engines", unless a download runs now; never
/// the engine itself.
void remove_stale_engine_parts(const shell::Paths& paths);

/// downloaded / total x 100 as a whole number (not capped at 100); 0 while the total is unknown.
std::uint32_t download_percent(std::uint64_t downloaded, std::uint64_t total);

/// Whether the URL names a ZIP archive: its path (before any query or fragment) ends in ".zip",
/// in any letter case.
bool is_archive_url(std::string_view url);

/// Where the package's signature lies: ".minisig" added to the URL's path, query and fragment kept.
std::string signature_url(std::string_view url);

}  // namespace halvard
