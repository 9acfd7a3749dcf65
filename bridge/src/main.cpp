// glb_optimizer_bridge [--secrets-stdin] --json-params '<json object>'
// Parses the command line and hands the parameters to one action; the action's result or error
// becomes the run's single terminal event. With --secrets-stdin, a JSON object read from standard
// input (secrets kept off the command line) is merged into the parameters first.
//
// The actions live in one program per family of engines beside this one (actions/registry.cpp):
// glb_optimizer_bridge itself loads no engine, answers what needs none (the command line, an
// action it does not know, a missing input file) and then becomes the family's program in the same process, with the
// same arguments and the standard input still unread. This file is the main of both.
#include "actions/actions.hpp"
#include "core/events.hpp"
#include "core/run_files.hpp"
#include "core/secrets.hpp"

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using bridge::json;

// A geometry run allocates and frees arrays of tens of megabytes one after another (edge tables,
// grids, copies of the mesh). glibc maps such arrays afresh each time and unmaps them when freed,
// so every one is faulted in page by page again, which on a virtual machine costs more than the
// work done on them. Kept in the heap instead, the next array reuses pages already mapped.
void keep_freed_memory_for_reuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest that glibc accepts
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// The mesh family's actions run a million-face mesh through pass after pass over arrays of tens of
// megabytes. With glibc's heap in transparent huge pages those are faulted in 2 MiB at a time
// rather than 4 KiB, and the faults are what the first pass over a fresh array mostly costs. The
// setting is read when a program starts, so it is made here for the program this one becomes.
void use_huge_pages_in_the_heap() {
  constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
  const char* given = std::getenv("GLIBC_TUNABLES");
  std::string tunables(kHugePages);
  if (given && *given) {
    if (std::strstr(given, "glibc.malloc.hugetlb")) return;  // the caller's choice stands
    tunables = std::string(given) + ":" + tunables;
  }
  ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

json parse_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json-params") != 0) continue;
    if (i + 1 >= argc) break;
    json params = json::parse(argv[i + 1], nullptr, false);
    if (params.is_discarded()) throw bridge::ActionError("INVALID_PARAMS", "参数不是有效的 JSON 文本");
    if (!params.is_object()) throw bridge::ActionError("INVALID_PARAMS", "参数必须是 JSON 对象");
    return params;
  }
  throw bridge::ActionError("INVALID_PARAMS", "缺少 --json-params 参数");
}

// Replaces this process with the program of `family`, beside this one.
[[noreturn]] void become_family_program(std::string_view family, char** argv) {
  std::error_code error;
  const bridge::fs::path self = bridge::fs::read_symlink("/proc/self/exe", error);
  const bridge::fs::path program = self.parent_path() / ("glb_optimizer_bridge-" + std::string(family));
  if (family == "mesh") use_huge_pages_in_the_heap();
  if (!error) ::execv(program.c_str(), argv);
  throw bridge::ActionError("ENGINE_MISSING",
                            "本地处理引擎的组件缺失或无法启动：" + bridge::path_text(program) + "，请重新安装应用");
}

// The action's function in this program; for another family's action, that family's program
// takes over and this never returns.
bridge::Action action_of(const json& params, char** argv) {
  // No "action" is the conversion queue's run, the row named "".
  const std::optional<std::string> given = bridge::Params(params).string("action");
  const std::string action = given.value_or("");
  const std::string_view family = given && given->empty() ? std::string_view() : bridge::action_family(action);
  if (family.empty()) throw bridge::ActionError("UNSUPPORTED_ACTION", "本地处理引擎不支持该操作：" + action);
  bridge::Action run = bridge::find_action(action);
  if (run) return run;
  // What needs no engine is answered before the family's program loads its engines.
  bridge::check_action_inputs(action, bridge::Params(params));
  become_family_program(family, argv);
}

// A run that fails leaves none of the files it made, its other outputs included.
void fail(std::string_view code, std::string_view message) {
  bridge::run_files::remove_all();
  bridge::events::error(code, message);
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory_for_reuse();
  bridge::events::install_signal_handlers();
  try {
    json params = parse_command_line(argc, argv);
    const bridge::Action run = action_of(params, argv);
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], "--secrets-stdin") == 0) bridge::merge_secrets_from_stdin(params);
    json result = run(bridge::Params(params));
    // Kept before the host hears of them: a stop between the two must not take finished files.
    bridge::run_files::keep_all();
    bridge::events::complete(std::move(result));
    return 0;
  } catch (const bridge::ActionError& e) {
    fail(e.code, e.what());
  } catch (const std::bad_alloc&) {
    fail("OUT_OF_MEMORY", "内存不足，模型可能过大，请先简化模型后重试");
  } catch (const std::exception& e) {
    // A library's own words are for the log; the user reads what happened.
    bridge::events::log(std::string("详细原因：") + e.what());
    fail("INTERNAL_ERROR", "处理失败：本地引擎遇到内部错误，详细原因已写入日志");
  } catch (...) {
    fail("INTERNAL_ERROR", "处理失败：未知错误");
  }
  return 1;
}
