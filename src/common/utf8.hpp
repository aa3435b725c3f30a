// UTF-8 checks shared by the JSON readers and the stream extractors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velm::utf8 {

// Offset of the first byte that does not start a well-formed sequence, or npos when the whole
// text is well-formed UTF-8.
std::size_t first_invalid(std::string_view text) noexcept;

// The text with each maximal ill-formed subsequence replaced by U+FFFD, like a lossy decoder.
std::string repair(std::string_view text);

// The text itself when well-formed, else its repair kept in `storage`.
std::string_view well_formed(std::string_view text, std::string& storage);

// Decodes the well-formed sequence at `pos`; returns its length (1 to 4), or 0 when the bytes
// there are ill-formed or cut off. `cp` receives the code point.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) noexcept;

void append(std::string& out, char32_t cp);

}  // namespace velm::utf8
