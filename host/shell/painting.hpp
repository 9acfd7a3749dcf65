#pragma once
// Where the web view paints. WebKit rasterises page content with the GPU's GL when it can; on a
// machine with no GPU that GL is Mesa's software renderer, and drawing through it costs several
// times what WebKit's own CPU painter does: a long list scrolls at less than half the frames.
#include <filesystem>
#include <string>

namespace shell {

/// True when `dri` holds a render node (`renderD…`): a GPU that web content can draw with.
bool has_render_node(const std::filesystem::path& dri);

/// Without a render node under `dri`, has WebKit paint with its CPU painter. A choice the user made
/// in the environment stays. Call before the first web view: its processes read it when they start.
/// Returns whether the window is drawn on the CPU: with no render node, whatever WebKit paints with,
/// every frame is also composited in software.
bool paint_on_cpu_without_gpu(const std::filesystem::path& dri = "/dev/dri");

/// The page script that tells the page it is drawn on the CPU (`window.__CORVELA_CPU_PAINTING__`),
/// so that it spares the frames of animations that never end.
std::string cpu_painting_script();

}  // namespace shell
