#include "config/file_reading.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "config/config_format.hpp"
#include "config/format_readers.hpp"
#include "config/nesting.hpp"

namespace velm::config {
namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

// The whole file as UTF-8 text, or the I/O error's text.
Result<std::string, std::string> read_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return err(errno_text(code));
    }
  }
  ::close(fd);
  if (utf8::first_invalid(text) != std::string_view::npos) return err(std::string("stream did not contain valid UTF-8"));
  return text;
}

Result<Json, ConfigError> parse_text(ConfigFormat format, std::string_view text, std::string_view path) {
  switch (format) {
    case ConfigFormat::Toml: {
      auto value = toml_to_json(text, path);
      if (!value) return err(ConfigError{ConfigError::TomlParse{std::move(value).error()}});
      return std::move(value).value();
    }
    case ConfigFormat::Yaml: {
      auto value = yaml_to_json(text);
      if (!value) return err(ConfigError{ConfigError::YamlParse{std::move(value).error()}});
      return std::move(value).value();
    }
    case ConfigFormat::Json: break;
  }
  if (auto line = json_text_too_deep(text))
    return err(ConfigError{ConfigError::Json{nesting_error(fmt::format("line {}", *line))}});
  try {
    return Json::parse(text);  // trailing blanks only; anything else after the value fails
  } catch (const Json::exception& e) {
    return err(ConfigError{ConfigError::Json{e.what()}});
  }
}

}  // namespace

Result<Json, ConfigError> load_file_sync(std::string_view path_text) {
  const std::string path(path_text);
  std::error_code ec;
  // When the check itself fails (a link loop, a folder that cannot be searched), reading the
  // file reports why.
  if (!std::filesystem::exists(path, ec) && !ec) return err(ConfigError{ConfigError::NotFound{path}});

  const auto format = ConfigFormat::from_path(path);
  if (!format) return err(ConfigError{ConfigError::UnsupportedFormat{path}});

  auto text = read_text(path);
  if (!text) {
    fmt::print(stderr, "Failed to read config file '{}': {}\n", path, text.error());
    return err(ConfigError{ConfigError::Load{fmt::format("Failed to read {}: {}", path, text.error())}});
  }

  auto value = parse_text(*format, *text, path);
  if (!value) fmt::print(stderr, "Failed to parse config file '{}': {}\n", path, value.error().display());
  return value;
}

}  // namespace velm::config
