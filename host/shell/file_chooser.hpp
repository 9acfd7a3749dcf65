#pragma once
// The page's own file pickers (<input type="file">): the host answers them with its dialog, in
// Chinese and filtered by the input's `accept`.
#include <string>
#include <vector>

#include "dialogs.hpp"

namespace shell {

/// The filters of an input's `accept` list (MIME types such as "image/*" or "image/png", and
/// extensions such as ".stl"); none when nothing in it is known, so that every file shows.
std::vector<FileFilter> filters_for_accept(const std::vector<std::string>& accept);

}  // namespace shell
