// Reading one reply of a get: its payload, and what an error reply says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus/c_interop.hpp"

namespace velm::bus {

// The payload copied into one owned block.
std::vector<std::uint8_t> reply_payload(const ReplyHandle& reply);

// "query returned an error with a {}-byte payload and encoding {}" for an error reply.
std::string describe_error_reply(const ReplyHandle& reply);

// True for the error reply the library itself delivers when a get or its route times out.
bool is_timeout_reply(const ReplyHandle& reply);

// The plain text an error reply carries (our serving side writes it so), or its description
// when the payload is not UTF-8 text.
std::string error_reply_text(const ReplyHandle& reply);

}  // namespace velm::bus
