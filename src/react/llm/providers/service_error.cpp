/*
 * Pulls a service's message out of an error reply. The text is read as a record with an "error"
 * member, and the message is then chosen by that member's JSON type: a string as it is, an
 * object's string "message", or otherwise the value's JSON text.
 */
#include "react/llm/providers/service_error.hpp"

#include "common/json.hpp"
#include "common/record.hpp"

namespace velm::react::llm {
namespace {

struct ServiceError {
  Json error;
};

}  // namespace
}  // namespace velm::react::llm

namespace velm::record {

template <>
struct RecordSpec<react::llm::ServiceError> {
  static constexpr std::string_view name = "struct ServiceError";
  static constexpr bool objects_only = true;
  static constexpr std::array members{field<&react::llm::ServiceError::error>("error")};
};

}  // namespace velm::record

namespace velm::react::llm {

std::optional<std::string> service_error_message(std::string_view json_text) {
  auto envelope = record::read_text<ServiceError>(json_text);
  // Text that the record reader rejects is not treated as a service error.
  if (!envelope) return std::nullopt;
  const Json& error = envelope->error;
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object()) {
    const auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  // A null error counts as no error; any other value, such as a number or an object without a
  // string message, is returned as its JSON text.
  if (error.is_null()) return std::nullopt;
  return record::detail::to_text(error);
}

}  // namespace velm::react::llm
