#pragma once
// Native file dialogs. Call on the main thread; the answer arrives through the callback once the
// user closes the dialog (an empty list when cancelled).
#include <functional>
#include <string>
#include <vector>

namespace shell {

struct FileFilter {
  std::string name;
  /// Extensions without the dot, matched without regard to case; "*" admits any file.
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string title;
  std::string default_path;
  void* parent = nullptr;  ///< GtkWindow* or null
};

struct SaveDialogOptions {
  std::vector<FileFilter> filters;
  std::string title;
  std::string default_path;  ///< a suggested file name, or a path whose folder opens first
  void* parent = nullptr;
};

/// Without a title, an open dialog is titled "选择文件" ("选择文件夹" for a folder), a save dialog "保存文件".
void show_open_dialog(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done);
/// Asks before overwriting an existing file. The chosen path, or empty when cancelled.
void show_save_dialog(const SaveDialogOptions& options, std::function<void(std::string)> done);

/// The window a dialog belongs to: the one asked for, else the main window (null before it exists).
void* dialog_parent(void* requested);
/// Shows a dialog (GtkWindow*) modal, transient for `parent` and centred on it.
void present_over_parent(void* dialog, void* parent);

/// Whether a file name passes a filter (case-insensitive extension match, "*" = any).
bool filter_admits(const FileFilter& filter, const std::string& file_name);

/// Before the application runs (no main loop yet): shows an error message box with `title` and
/// `text` and returns once the user closed it; false when there is no display to show it on.
bool show_start_message(const std::string& title, const std::string& text);

/// Runs an open dialog from a worker thread and waits for the answer.
std::vector<std::string> open_dialog_blocking(const OpenDialogOptions& options);

}  // namespace shell
