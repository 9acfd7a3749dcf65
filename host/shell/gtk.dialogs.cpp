// The system's file dialogs on GTK, with extension filters that ignore case.
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>

#include "dialogs.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "window.hpp"

namespace shell {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

gboolean custom_filter(const GtkFileFilterInfo* info, gpointer data) {
  const auto* filter = static_cast<const FileFilter*>(data);
  const char* name = info->display_name ? info->display_name : info->filename;
  if (!name) return FALSE;
  return filter_admits(*filter, name) ? TRUE : FALSE;
}

// GTK's own patterns are case-sensitive ("*.stl" hides "PART.STL"), so every filter is a custom
// one that compares extensions without regard to case.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* gf = gtk_file_filter_new();
    gtk_file_filter_set_name(gf, f.name.c_str());
    auto* copy = new FileFilter(f);
    gtk_file_filter_add_custom(gf, GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               custom_filter, copy, [](gpointer p) { delete static_cast<FileFilter*>(p); });
    gtk_file_chooser_add_filter(chooser, gf);
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (save) {
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    GCharPtr base(g_path_get_basename(path.c_str()));
    if (g_path_is_absolute(path.c_str()) && g_file_test(dir.get(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, dir.get());
    gtk_file_chooser_set_current_name(chooser, base.get());
  } else if (g_path_is_absolute(path.c_str())) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// GTK's file chooser makes its location field on ctrl+L and gives it the focus before the field is
// realized; the releases of L and Ctrl that follow at once (and a key typed quickly enough) are
// then handed to the unrealized field, and GTK logs "gtk_widget_event: assertion
// 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed" for each, dropping the key. The field is
// realized here, before the window hands the key on.
gboolean realize_focus_for_key(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus && !gtk_widget_get_realized(focus) && gtk_widget_get_realized(dialog) &&
      gtk_widget_get_toplevel(focus) == dialog)
    gtk_widget_realize(focus);
  return FALSE;
}

// The chooser dialog with its two buttons, titled and ready for keys.
GtkWidget* new_chooser_dialog(const std::string& title, void* parent, GtkFileChooserAction action,
                              const char* accept_label) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(parent), action, "取消",
                                                  GTK_RESPONSE_CANCEL, accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(realize_focus_for_key), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(realize_focus_for_key), nullptr);
  return dialog;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GStringListPtr files(gtk_file_chooser_get_filenames(chooser));
  for (GSList* l = files.get(); l; l = l->next) out.emplace_back(static_cast<char*>(l->data));
  return out;
}

}  // namespace

void* dialog_parent(void* requested) {
  if (requested) return requested;
  // Commands that run on the pool (the model-file chooser) know no window; the app has one.
  Window* main = find_window("main");
  return main ? main->native_handle() : nullptr;
}

void present_over_parent(void* dialog, void* parent) {
  GtkWindow* window = GTK_WINDOW(dialog);
  if (parent) {
    // Transient and modal: the window manager keeps it above the main window and centres it there.
    gtk_window_set_transient_for(window, GTK_WINDOW(parent));
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_window_set_modal(window, TRUE);
  gtk_widget_show(GTK_WIDGET(window));
}

bool filter_admits(const FileFilter& filter, const std::string& file_name) {
  std::string name = lower(file_name);
  for (const auto& ext : filter.extensions) {
    if (ext == "*") return true;
    std::string suffix = "." + lower(ext);
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

bool show_start_message(const std::string& title, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

void show_open_dialog(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  void* parent = dialog_parent(options.parent);
  // Without a title of its own the window manager would show the program's name.
  const std::string title = !options.title.empty() ? options.title : options.directory ? "选择文件夹" : "选择文件";
  GtkWidget* dialog = new_chooser_dialog(title, parent, action, options.directory ? "选择" : "打开");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.directory) add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, false);
  auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::string>)>> cb(
                         static_cast<std::function<void(std::vector<std::string>)>*>(data));
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(d));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(std::move(paths));
                   }),
                   callback);
  present_over_parent(dialog, parent);
}

void show_save_dialog(const SaveDialogOptions& options, std::function<void(std::string)> done) {
  void* parent = dialog_parent(options.parent);
  const std::string title = options.title.empty() ? "保存文件" : options.title;
  GtkWidget* dialog = new_chooser_dialog(title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, true);
  auto* callback = new std::function<void(std::string)>(std::move(done));
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> cb(static_cast<std::function<void(std::string)>*>(data));
        std::string path;
        if (response == GTK_RESPONSE_ACCEPT) {
          auto paths = chosen_paths(GTK_FILE_CHOOSER(d));
          if (!paths.empty()) path = paths.front();
        }
        gtk_widget_destroy(GTK_WIDGET(d));
        (*cb)(std::move(path));
      }),
      callback);
  present_over_parent(dialog, parent);
}

std::vector<std::string> open_dialog_blocking(const OpenDialogOptions& options) {
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  auto future = answer->get_future();
  post_to_main([options, answer] {
    show_open_dialog(options, [answer](std::vector<std::string> paths) { answer->set_value(std::move(paths)); });
  });
  return future.get();
}

}  // namespace shell
