/*
 * Finds the user's home directory, from HOME or else the password database, and uses it to expand
 * a leading tilde in configuration paths.
 */
#include "config/home_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/utf8.hpp"

namespace velm::config {
namespace {

std::optional<std::string> home_from_password_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, and then 16384 bytes are used. A buffer too
  // small makes getpwuid_r fail, which gives nullopt.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // found stays null when no entry exists for this user id.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> home_directory() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  return home_from_password_database();
}

std::string expand_tilde(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  const auto home = home_directory();
  if (!home || utf8::first_invalid(*home) != std::string_view::npos) return std::string(path);
  // substr(1) keeps the slash. With home "/home/u", "~/x" becomes "/home/u/x" and "~" becomes
  // "/home/u".
  return *home + std::string(path.substr(1));
}

}  // namespace velm::config
