#pragma once
// The names the host and its web-process extension agree on for handing reply bytes to the page
// as a sealed memory file (see webext/reply_bytes_extension.cpp).
namespace corvela {

/// The user message to the page: a string parameter (the reply's token) and one file descriptor.
inline constexpr const char* kReplyBytesMessage = "corvela-reply-bytes";
/// The extension's answers: the page holds the bytes, or nobody there waited for them.
inline constexpr const char* kBytesTaken = "taken";
inline constexpr const char* kBytesRefused = "refused";
/// Where the page receives them: window.__CORVELA_INTERNALS__.__takeBytes(token, buffer) -> boolean.
inline constexpr const char* kPageInternals = "__CORVELA_INTERNALS__";
inline constexpr const char* kTakeBytesFunction = "__takeBytes";
/// The folder beside the program that holds the extension.
inline constexpr const char* kExtensionFolder = "webext";

}  // namespace corvela
