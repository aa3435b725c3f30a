/*
 * Reads and writes session files through POSIX calls. `write_session_file` serialises the state
 * into a mkstemp file in the target's folder, fsyncs and closes it, renames it over the target,
 * then fsyncs the folder. `TempFile`'s destructor removes the temporary file on every early return
 * before the rename. Reading goes through `read_regular_file`, a UTF-8 check and the record
 * parser, and each failure becomes a Session AgentError.
 */
#include "agent/session_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/file_text.hpp"
#include "common/json_pretty.hpp"
#include "common/utf8.hpp"

namespace velm::agent {

namespace {

AgentError session_error(std::string message) { return AgentError{AgentError::Session{std::move(message)}}; }

// The operating system's text with its code, as the rest of the system reports I/O errors.
AgentError os_error(int code) {
  // The system's text for the code, followed by the number itself.
  return session_error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried and a short write loops on the rest; an error
    // returns false, leaving errno from write for the caller to report.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes and removes the temporary file unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  bool kept = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!kept) ::unlink(path.c_str());
  }
};

}  // namespace

std::string session_file_text(const SessionState& state) { return pretty_json(record::write_text(state)); }

Result<SessionState, AgentError> parse_session_file(std::string_view text) {
  if (utf8::first_invalid(text) != std::string_view::npos) return err(session_error("stream did not contain valid UTF-8"));
  auto state = record::read_text<SessionState>(text);
  if (!state) return err(session_error(state.error().display()));
  return std::move(*state);
}

Result<void, AgentError> write_session_file(const std::string& path, const SessionState& state) {
  // A NUL would cut the path short at the C calls below.
  if (path.find('\0') != std::string::npos) return err(session_error("file name contained an unexpected NUL byte"));
  const std::string text = session_file_text(state);
  const std::filesystem::path target(path);
  // A path ending in a separator names no file, so it is reported as EISDIR.
  if (target.filename().empty()) return err(os_error(EISDIR));
  // Beside the target, so the rename stays within one filesystem. The leading dot and the suffix
  // mkstemp fills in make the name hidden and unique.
  TempFile temp{(target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string()};
  temp.fd = ::mkstemp(temp.path.data());  // mode 0600
  if (temp.fd < 0) {
    temp.kept = true;  // nothing was created
    return err(os_error(errno));
  }
  if (!write_all(temp.fd, text) || ::fsync(temp.fd) != 0) return err(os_error(errno));
  // The descriptor is taken out of `TempFile` before close, so the destructor never closes it a
  // second time, whether or not close fails.
  const int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return err(os_error(errno));
  // rename replaces the target in one step: readers see either the old file or the new one.
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return err(os_error(errno));
  temp.kept = true;
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing.
  const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<SessionState, AgentError> read_session_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err(session_error("file name contained an unexpected NUL byte"));
  auto text = read_regular_file(path);
  if (!text) {
    // An OS code is reported in the same form as write errors; otherwise the reader's own message
    // is used.
    if (text.error().os_code != 0) return err(os_error(text.error().os_code));
    return err(session_error(std::move(text).error().message));
  }
  return parse_session_file(*text);
}

}  // namespace velm::agent
