// Reading a whole file that another program may have put in our way: only a regular file
// (after following links) is read, so a device or a FIFO can neither feed endless bytes nor
// block the reader, and no file is read past a size bound.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace velm {

// The bound for skills, session files and configuration files.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;

struct FileReadError {
  enum class Kind { Os, NotRegular, TooLarge };
  Kind kind = Kind::Os;
  int os_code = 0;      // errno when the operating system refused (EISDIR for a folder), else 0
  std::string message;  // the operating system's text, or why the file was not read
};

// The whole file's bytes, unchecked as text.
Result<std::string, FileReadError> read_regular_file(const std::string& path, std::size_t limit = kMaxFileBytes);

}  // namespace velm
