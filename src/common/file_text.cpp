#include "common/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace velm {

namespace {

FileReadError os_error(int code) { return {FileReadError::Kind::Os, code, std::generic_category().message(code)}; }

// A folder is refused with the system's own text, as reading it would be.
FileReadError not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return {FileReadError::Kind::NotRegular, EISDIR, std::generic_category().message(EISDIR)};
  return {FileReadError::Kind::NotRegular, 0, "not a regular file"};
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string, FileReadError> read_regular_file(const std::string& path, std::size_t limit) {
  // Checked before opening: opening some devices already does something.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return err(os_error(errno));
  if (!S_ISREG(info.st_mode)) return err(not_regular(info.st_mode));
  // Without O_NONBLOCK a FIFO swapped in since the check would block the open.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return err(os_error(errno));
  if (::fstat(file.fd, &info) != 0) return err(os_error(errno));
  if (!S_ISREG(info.st_mode)) return err(not_regular(info.st_mode));
  const auto too_large = [&] {
    return FileReadError{FileReadError::Kind::TooLarge, 0, "the file passed " + std::to_string(limit) + " bytes"};
  };
  if (static_cast<std::size_t>(info.st_size) > limit) return err(too_large());
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error(errno));
    if (n == 0) return text;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > limit) return err(too_large());
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace velm
