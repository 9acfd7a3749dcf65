#pragma once
// Turning bytes from the network or the file system into UTF-8 text the page can take: encodings
// named by the labels browsers accept, byte-order-mark sniffing, and U+FFFD in place of every
// malformed sequence (decoding never fails).
#include <optional>
#include <string>
#include <string_view>

namespace halvard::text {

/// The canonical name of the encoding a charset label stands for ("utf-8", "GBK", "windows-1252",
/// ...), matched without regard to ASCII case and with surrounding ASCII white space ignored; none
/// for a label browsers do not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

/// The "charset" parameter of a Content-Type value; none when the value does not parse as a media
/// type or has no such parameter.
std::optional<std::string> charset_of_media_type(std::string_view content_type);

/// Decodes `bytes` to UTF-8. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) wins over `encoding`
/// and is dropped; otherwise `encoding` (a canonical name from `encoding_for_label`) is used.
std::string decode(std::string_view bytes, std::string_view encoding);

/// Decodes UTF-8, replacing malformed sequences with U+FFFD the way browsers do. Also used for
/// file-system paths shown to the page.
std::string utf8_lossy(std::string_view bytes);

}  // namespace halvard::text
