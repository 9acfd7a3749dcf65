// The host commands the page may call: a name -> handler table and its dispatcher.
#include "commands.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "app_cache.hpp"
#include "args.hpp"
#include "bridge_runner.hpp"
#include "convert_queue.hpp"
#include "engines.hpp"
#include "http_proxy.hpp"
#include "image_thumbnail.hpp"
#include "info_commands.hpp"
#include "printer_codes.hpp"
#include "sidecar_tasks.hpp"

namespace halvard {

using nlohmann::json;
using shell::AppHandle;
using shell::Invocation;

namespace {

// Settles the page's promise from a command's result.
template <class T>
void settle(const shell::Reply& reply, Result<T> result) {
  // A success resolves with the value moved out of the result and turned into JSON; a failure
  // rejects with the result's error. Any T passed here must therefore be convertible by
  // nlohmann::json.
  if (result) {
    reply.resolve(json(std::move(result).value()));
  } else {
    reply.reject(result.error());
  }
}

// Unwraps a decoded argument or rejects the call with the decoder's message.
#define TAKE(var, expr)                      \
  auto var##_result = (expr);                \
  if (!var##_result) {                       \
    call.reply.reject(var##_result.error()); \
    return;                                  \
  }                                          \
  auto var = std::move(var##_result).value()

// No arguments are read. The table marks this AtOnce, so it answers on the calling thread.
void cmd_get_app_info(const AppHandle&, const Invocation& call) { call.reply.resolve(get_app_info()); }

// Reads only the conversion manager's counters, so it is cheap enough to answer AtOnce.
void cmd_get_convert_queue_info(const AppHandle& app, const Invocation& call) {
  call.reply.resolve(get_convert_queue_info(app));
}

// A missing or non-text taskId is rejected by TAKE before anything is cancelled. An unknown task
// id is rejected by settle with the error that cancel_model_convert returns.
void cmd_cancel_model_convert(const AppHandle& app, const Invocation& call) {
  Args args("cancel_model_convert", call.args);
  TAKE(task_id, args.text("taskId"));
  settle(call.reply, cancel_model_convert(app, task_id));
}

// Runs Async on the fixed pool.
void cmd_get_system_info(const AppHandle&, const Invocation& call) { call.reply.resolve(get_system_info()); }

// Opens a file dialog, so the table runs it Blocking. A dialog closed without a choice resolves
// with null rather than rejecting.
void cmd_select_model_file(const AppHandle&, const Invocation& call) {
  auto chosen = select_model_file();
  call.reply.resolve(chosen ? json(*chosen) : json(nullptr));
}

// Only params is required. The four optional arguments reach start_model_convert as empty
// optionals when absent, so their defaults (such as the time-out) are chosen there. Each TAKE
// returns at the first bad argument, so the arguments after it are never checked.
void cmd_start_model_convert(const AppHandle& app, const Invocation& call) {
  Args args("start_model_convert", call.args);
  TAKE(params, args.json_value("params"));
  TAKE(use_dev_mode, args.opt_bool("useDevMode"));
  TAKE(python_path, args.opt_text("pythonPath"));
  TAKE(bridge_script, args.opt_text("bridgeScript"));
  TAKE(timeout_secs, args.opt_uint("timeoutSecs"));
  settle(call.reply, start_model_convert(app, params, use_dev_mode, python_path, bridge_script, timeout_secs));
}

// Decodes arguments like start_model_convert, but takes a required action and no time-out.
void cmd_run_sidecar_task(const AppHandle& app, const Invocation& call) {
  Args args("run_sidecar_task", call.args);
  TAKE(action, args.text("action"));
  TAKE(params, args.json_value("params"));
  TAKE(use_dev_mode, args.opt_bool("useDevMode"));
  TAKE(python_path, args.opt_text("pythonPath"));
  TAKE(bridge_script, args.opt_text("bridgeScript"));
  settle(call.reply, run_sidecar_task(app, action, params, use_dev_mode, python_path, bridge_script));
}

// Needs no app state: the sidecar task is found by its id alone.
void cmd_cancel_sidecar_task(const AppHandle&, const Invocation& call) {
  Args args("cancel_sidecar_task", call.args);
  TAKE(task_id, args.text("taskId"));
  settle(call.reply, cancel_sidecar_task(task_id));
}

// Blocking because it waits on the network. headers is optional JSON and body is optional text;
// both are passed on as optionals.
void cmd_http_request(const AppHandle&, const Invocation& call) {
  Args args("http_request", call.args);
  TAKE(method, args.text("method"));
  TAKE(url, args.text("url"));
  TAKE(headers, args.opt_json("headers"));
  TAKE(body, args.opt_text("body"));
  settle(call.reply, http_request(method, url, headers, body));
}

// Blocking because the status check starts probe processes and waits for them.
void cmd_get_converter_status(const AppHandle& app, const Invocation& call) {
  call.reply.resolve(get_converter_status(app));
}

// expectedSha256 may be absent. It is then passed as an empty optional, and the download is
// checked only by its signature.
void cmd_download_cad_engine(const AppHandle& app, const Invocation& call) {
  Args args("download_cad_engine", call.args);
  TAKE(url, args.text("url"));
  TAKE(expected, args.opt_text("expectedSha256"));
  settle(call.reply, download_cad_engine(app, url, expected));
}

void cmd_get_cache_usage(const AppHandle& app, const Invocation& call) { settle(call.reply, get_cache_usage(app)); }

void cmd_clear_cache(const AppHandle& app, const Invocation& call) { settle(call.reply, clear_cache(app)); }

// The access code is decoded with secret_text. An absent ip becomes an empty string, not an empty
// optional.
void cmd_save_printer_access_code(const AppHandle& app, const Invocation& call) {
  Args args("save_printer_access_code", call.args);
  TAKE(serial, args.text("serial"));
  TAKE(code, args.secret_text("code"));
  TAKE(ip, args.opt_text("ip"));
  settle(call.reply, save_printer_access_code(app, serial, code, ip.value_or("")));
}

// Unlike the save command, this one requires ip.
void cmd_confirm_printer_address(const AppHandle& app, const Invocation& call) {
  Args args("confirm_printer_address", call.args);
  TAKE(serial, args.text("serial"));
  TAKE(ip, args.text("ip"));
  settle(call.reply, confirm_printer_address(app, serial, ip));
}

void cmd_forget_printer_access_code(const AppHandle& app, const Invocation& call) {
  Args args("forget_printer_access_code", call.args);
  TAKE(serial, args.text("serial"));
  settle(call.reply, forget_printer_access_code(app, serial));
}

void cmd_has_printer_access_code(const AppHandle& app, const Invocation& call) {
  Args args("has_printer_access_code", call.args);
  TAKE(serial, args.text("serial"));
  settle(call.reply, has_printer_access_code(app, serial));
}

// maxSide defaults to 512 and is capped at 2048. For example, 5000 becomes 2048 and 300 stays 300,
// so the cast to int cannot overflow. A maxSide of 0 is passed on unchanged.
void cmd_read_image_thumbnail(const AppHandle&, const Invocation& call) {
  Args args("read_image_thumbnail", call.args);
  TAKE(path, args.text("path"));
  TAKE(max_side, args.opt_uint("maxSide"));
  // A library card never needs more; a larger request would bring back the full-size pixels.
  constexpr std::uint64_t kLargestSide = 2048;
  auto thumbnail = read_image_thumbnail(path, static_cast<int>(std::min(max_side.value_or(512), kLargestSide)));
  // A failed decode rejects with its error. A success is converted with to_json_value rather than
  // through settle.
  if (!thumbnail) return call.reply.reject(thumbnail.error());
  call.reply.resolve(to_json_value(*thumbnail));
}

#undef TAKE

// AtOnce answers on the calling thread; Async runs on the fixed worker pool and must not wait on
// the network, a dialog or a child process; Blocking takes a thread of the growing pool, so a stalled
// call never holds up the calls behind it.
enum class Runs { AtOnce, Async, Blocking };
// Holds a plain function pointer, so the queued task can copy it without owning anything.
struct Command {
  Runs runs;
  void (*body)(const AppHandle&, const Invocation&);
};

// Built once, on first use, as a function-local static. Its string_view keys point at string
// literals, so they never dangle.
const std::unordered_map<std::string_view, Command>& command_table() {
  static const std::unordered_map<std::string_view, Command> table = {
      {"get_app_info", {Runs::AtOnce, cmd_get_app_info}},
      {"get_system_info", {Runs::Async, cmd_get_system_info}},
      {"select_model_file", {Runs::Blocking, cmd_select_model_file}},
      {"get_convert_queue_info", {Runs::AtOnce, cmd_get_convert_queue_info}},
      {"cancel_model_convert", {Runs::AtOnce, cmd_cancel_model_convert}},
      {"start_model_convert", {Runs::Async, cmd_start_model_convert}},
      {"run_sidecar_task", {Runs::Async, cmd_run_sidecar_task}},
      {"cancel_sidecar_task", {Runs::AtOnce, cmd_cancel_sidecar_task}},
      {"http_request", {Runs::Blocking, cmd_http_request}},
      {"get_converter_status", {Runs::Blocking, cmd_get_converter_status}},
      {"download_cad_engine", {Runs::Blocking, cmd_download_cad_engine}},
      {"get_cache_usage", {Runs::Blocking, cmd_get_cache_usage}},
      {"clear_cache", {Runs::Blocking, cmd_clear_cache}},
      {"save_printer_access_code", {Runs::Blocking, cmd_save_printer_access_code}},
      {"confirm_printer_address", {Runs::Blocking, cmd_confirm_printer_address}},
      {"forget_printer_access_code", {Runs::Blocking, cmd_forget_printer_access_code}},
      {"has_printer_access_code", {Runs::Blocking, cmd_has_printer_access_code}},
      // On the fixed pool: at most one decode per core, however many thumbnails the page asks for.
      {"read_image_thumbnail", {Runs::Async, cmd_read_image_thumbnail}},
  };
  return table;
}

}  // namespace

// The order follows the unordered_map's iteration. Each name is copied into an owning string.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& [name, command] : command_table()) names.emplace_back(name);
  return names;
}

bool invoke_handler(const AppHandle& app, const Invocation& call) {
  auto it = command_table().find(call.command);
  if (it == command_table().end()) return false;
  const Command& command = it->second;
  // AtOnce bodies run here, on the shell's thread. Any exception they throw passes out to the
  // caller, because the try/catch below wraps only the queued paths.
  if (command.runs == Runs::AtOnce) {
    command.body(app, call);
    return true;
  }
  // app and call are captured by value, so they stay valid after this function has returned and
  // the task runs later.
  auto task = [app, call, body = command.body] {
    // Turns a thrown std::exception into a rejection, so the page's promise still settles.
    try {
      body(app, call);
    } catch (const std::exception& e) {
      call.reply.reject(e.what());
    }
  };
  // The handle from spawn_blocking is discarded. The dispatcher does not wait for the command to
  // finish.
  if (command.runs == Runs::Blocking) {
    (void)app.runtime().spawn_blocking(std::move(task));
  } else {
    app.runtime().spawn(std::move(task));
  }
  // True means only that the name was found and the call was dispatched, not that the command
  // succeeded.
  return true;
}

}  // namespace halvard
