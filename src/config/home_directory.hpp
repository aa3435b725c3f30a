// The user's home directory and "~" expansion of configuration paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm::config {

// $HOME when set and not empty, else the password database's entry for this user.
std::optional<std::string> home_directory();

// "~" alone becomes the home directory, "~/rest" the home directory followed by "/rest";
// anything else, or any text when the home is unknown or not UTF-8, stays as it is.
std::string expand_tilde(std::string_view path);

}  // namespace velm::config
