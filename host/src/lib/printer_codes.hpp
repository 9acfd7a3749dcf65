#pragma once
// The printers' LAN access codes, kept per serial number in a file only the user can read, so the
// page never stores one and a bridge gets it on standard input at the moment it needs it.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace halvard {

/// A JSON object {serial: code} in one file, created 0600 and replaced atomically on every change.
/// A missing, unreadable or corrupt file holds no code.
class PrinterCodeFile {
 public:
  explicit PrinterCodeFile(std::filesystem::path file) : file_(std::move(file)) {}

  shell::Result<void> save(const std::string& serial, const std::string& code);
  shell::Result<void> forget(const std::string& serial);
  bool has(const std::string& serial) const;
  std::optional<std::string> code_for(const std::string& serial) const;

 private:
  nlohmann::json read_locked() const;
  shell::Result<void> write_locked(const nlohmann::json& codes);

  std::filesystem::path file_;
  mutable std::mutex mu_;
};

/// The application's keep: "printer-codes.json" in the app config folder.
shell::Result<std::filesystem::path> printer_code_file(const shell::AppHandle& app);

/// `save_printer_access_code`, `forget_printer_access_code`, `has_printer_access_code`.
shell::Result<std::nullptr_t> save_printer_access_code(const shell::AppHandle& app, const std::string& serial,
                                                       const std::string& code);
shell::Result<std::nullptr_t> forget_printer_access_code(const shell::AppHandle& app, const std::string& serial);
shell::Result<bool> has_printer_access_code(const shell::AppHandle& app, const std::string& serial);

/// For a "bambu_send" upload or start whose printer names a serial and carries no code, puts the
/// kept code into params.printer.accessCode (the runner moves it to standard input).
void fill_printer_access_code(const shell::AppHandle& app, const std::string& action, nlohmann::json& params);

}  // namespace halvard
