// Random (version 4) UUIDs in their hyphenated lower-case text form.
#pragma once

#include <string>

namespace velm {

std::string new_uuid_v4();

}  // namespace velm
