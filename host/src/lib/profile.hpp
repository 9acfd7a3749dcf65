#pragma once
// One app per profile. The first start takes an exclusive lock in the data folder and listens on a
// socket beside it; a later start on the same folder asks that app to show its window and leaves.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/result.hpp"
#include "shell/unique_fd.hpp"

namespace halvard {

/// How long a second start waits for the app that holds the profile to answer, or to end.
inline constexpr std::chrono::milliseconds kProfileWait{10000};

/// An exclusive `flock` on a file, held until the object goes or the process ends. The descriptor
/// is closed on exec, so child processes never hold the lock on after the app.
class FileLock {
 public:
  enum class Status { taken, held_elsewhere, failed };
  FileLock() = default;
  /// Creates the file when missing; never waits.
  static FileLock try_take(const std::filesystem::path& file);
  Status status() const { return status_; }
  /// Why the lock could not be tried (status `failed`).
  const std::string& error() const { return error_; }

 private:
  shell::UniqueFd fd_;
  Status status_ = Status::failed;
  std::string error_;
};

/// The socket on which another start of the app asks this one to show its window. Requests run one
/// at a time on a thread of its own; only processes of the same user are heard.
class PresentListener {
 public:
  /// `present` shows the window and says whether it did. Listens on `socket_file`, replacing a
  /// socket an ended app left behind: call it only while holding the profile's lock.
  static shell::Result<std::unique_ptr<PresentListener>> start(std::filesystem::path socket_file,
                                                               std::function<bool()> present);
  ~PresentListener();
  PresentListener(const PresentListener&) = delete;
  PresentListener& operator=(const PresentListener&) = delete;

 private:
  struct State;
  explicit PresentListener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

/// Asks the app listening on `socket_file` to show its window; true once it answered that it did.
bool ask_to_present(const std::filesystem::path& socket_file, std::chrono::milliseconds timeout);

/// What a start on a data folder found.
struct ProfileClaim {
  enum class Outcome {
    owned,                ///< this process holds the profile (`lock`, `listener`)
    presented_elsewhere,  ///< the app that holds it showed its window
    busy,                 ///< held by an app that neither answered nor ended in time
    unlockable,           ///< the lock file could not be opened (`error`): a full or read-only disk
  };
  Outcome outcome = Outcome::unlockable;
  FileLock lock;
  std::unique_ptr<PresentListener> listener;
  std::string error;
};

/// Claims the profile in `data_dir` (created when missing). When another app holds it, asks that
/// app to show its window, and while it neither answers nor lets go, tries again until `wait` ends.
/// `present` is what this app does when a later start asks it.
ProfileClaim claim_profile(const std::filesystem::path& data_dir, std::function<bool()> present,
                           std::chrono::milliseconds wait = kProfileWait);

}  // namespace halvard
