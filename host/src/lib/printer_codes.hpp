#pragma once
// The printers' LAN access codes, kept per serial number in a file only the user can read, so the
// page never stores one and a bridge gets it on standard input at the moment it needs it. Each code
// is kept with the address it was saved for: it is sent nowhere else unless the user confirms.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace halvard {

struct KeptCode {
  std::string code;
  std::string ip;  ///< the address the code may go to; empty for an entry kept before addresses were
};

/// A JSON object {serial: {code, ip}} in one file, created 0600 and replaced atomically on every
/// change; every change holds an flock on "<file>.lock", so two instances never drop each other's
/// codes. A keep that exists but cannot be read or parsed is never overwritten: a save first sets it
/// aside as "<file>.bad-<YYYYMMDD-HHMMSS>". A transient failure (no file descriptor left) changes
/// nothing.
class PrinterCodeFile {
 public:
  explicit PrinterCodeFile(std::filesystem::path file) : file_(std::move(file)) {}

  /// Keeps `code` for `serial`, to be sent to `ip` only; answers the name a bad keep was set aside
  /// under, if one was.
  shell::Result<std::optional<std::string>> save(const std::string& serial, const std::string& code,
                                                 const std::string& ip);
  shell::Result<void> forget(const std::string& serial);
  /// Lets the kept code of `serial` go to `ip` from now on; nothing when no code is kept.
  shell::Result<void> confirm_address(const std::string& serial, const std::string& ip);
  bool has(const std::string& serial) const;
  std::optional<KeptCode> entry_for(const std::string& serial) const;

 private:
  struct Contents {
    nlohmann::json codes = nlohmann::json::object();
    bool unreadable = false;  ///< the file exists but holds no keep
  };
  shell::Result<Contents> read_locked() const;
  shell::Result<void> write_locked(const nlohmann::json& codes);
  shell::Result<std::string> set_aside_locked();

  std::filesystem::path file_;
  mutable std::mutex mu_;
};

/// The application's keep: "printer-codes.json" in the app config folder.
shell::Result<std::filesystem::path> printer_code_file(const shell::AppHandle& app);

/// The refusal of a stage whose printer address is not the one the code was kept for.
inline constexpr const char* kPrinterAddressChanged = "打印机地址已变更，请确认后再发送访问码";

/// `save_printer_access_code`: null, or {warning} when an unreadable keep had to be set aside.
shell::Result<nlohmann::json> save_printer_access_code(const shell::AppHandle& app, const std::string& serial,
                                                       const std::string& code, const std::string& ip);
/// `confirm_printer_address`, `forget_printer_access_code`, `has_printer_access_code`.
shell::Result<std::nullptr_t> confirm_printer_address(const shell::AppHandle& app, const std::string& serial,
                                                      const std::string& ip);
shell::Result<std::nullptr_t> forget_printer_access_code(const shell::AppHandle& app, const std::string& serial);
shell::Result<bool> has_printer_access_code(const shell::AppHandle& app, const std::string& serial);

/// For a "bambu_send" upload or start whose printer names a serial and carries no code, puts the
/// kept code into params.printer.accessCode (the runner moves it to standard input), but only when
/// params.printer.ip is the address it was kept for; otherwise refuses with kPrinterAddressChanged.
shell::Result<void> fill_printer_access_code(const shell::AppHandle& app, const std::string& action,
                                             nlohmann::json& params);

}  // namespace halvard
