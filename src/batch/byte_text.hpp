// File names and messages as the batch writes them into its summaries, manifests and
// folder names. A path on Linux is any string of bytes, JSON text is UTF-8: a name
// that is not UTF-8 would otherwise reach both summaries as U+FFFD, and two such
// names could not be told apart or matched to their folders.
//
// The escape: valid UTF-8 is kept as it is, but for the backslash, written "\\",
// and the control characters (U+0000..U+001F, U+007F, U+0080..U+009F), written
// byte by byte as below, so that no name splits a message line or reaches a
// terminal as a command; every byte that is not part of a valid UTF-8 sequence is
// written "\xHH" (two upper-case hex digits). The result is valid UTF-8 without
// control characters, and the bytes come back by reading "\\" as one backslash and
// "\xHH" as the byte HH.
#pragma once

#include <cstddef>
#include <string>

namespace histseg::batch {

// `bytes` escaped as above.
std::string escapeBytes(const std::string& bytes);

// The escape of `bytes` cut to at most `limit` bytes, never inside an escape or a
// UTF-8 sequence.
std::string escapeBytes(const std::string& bytes, std::size_t limit);

// The bytes an escaped text stands for (the inverse of escapeBytes).
std::string unescapeBytes(const std::string& text);

}  // namespace histseg::batch
