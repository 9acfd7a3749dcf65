#pragma once
// Text checks on what a bridge writes: UTF-8 validity and Unicode white space.
#include <cstddef>
#include <string_view>

namespace halvard {

bool is_valid_utf8(std::string_view text);

/// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

/// Whether arrays and objects in the text nest deeper than `limit` (strings are skipped). Deeper
/// values are not taken as JSON: writing them back out would recurse that deep.
bool nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace halvard
