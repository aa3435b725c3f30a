// Where a subscription's texts wait.
#pragma once

#include <string>

#include "bus/inbox.hpp"

namespace velm::bus {

using SampleInbox = Inbox<std::string>;

}  // namespace velm::bus
