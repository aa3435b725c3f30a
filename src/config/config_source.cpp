/*
 * Gives each configuration source the name recorded in the load metadata: file and directory
 * sources their path, inline and custom sources a fixed word.
 */
#include "config/config_source.hpp"

#include "common/overloaded.hpp"

namespace velm::config {

std::string ConfigSource::name() const {
  return std::visit(Overloaded{
                        [](const File& file) { return file.path; },
                        [](const Directory& directory) { return directory.path; },
                        [](const Inline&) { return std::string("inline"); },
                        [](const Custom&) { return std::string("custom"); },
                    },
                    kind);
}

}  // namespace velm::config
