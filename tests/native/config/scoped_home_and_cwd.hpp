// Points HOME and the working directory at temporary folders for one test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace velm::config::testing {

class ScopedHomeAndCwd {
 public:
  ScopedHomeAndCwd(const std::filesystem::path& home, const std::filesystem::path& cwd)
      : cwd_(std::filesystem::current_path()) {
    if (const char* h = std::getenv("HOME")) home_ = h;
    setenv("HOME", home.c_str(), 1);
    std::filesystem::current_path(cwd);
  }
  ~ScopedHomeAndCwd() {
    if (home_) setenv("HOME", home_->c_str(), 1);
    else unsetenv("HOME");
    std::filesystem::current_path(cwd_);
  }

 private:
  std::optional<std::string> home_;
  std::filesystem::path cwd_;
};

}  // namespace velm::config::testing
