/*
 * Writes the reply as a one-key object named after the variant's alternative, the reply's members
 * written by the record writer.
 */
#include "react/llm/llm_response.hpp"

#include "common/json_writer.hpp"
#include "common/record.hpp"

namespace velm::react::llm {

void LlmResponse::serialize(std::string& out) const {
  JsonWriter w(out);
  w.begin_object();
  w.key(value.index() == 0 ? "OpenAI" : "Responses");
  std::visit([&](const auto& reply) { record::write(w, reply); }, value);
  w.end_object();
}

}  // namespace velm::react::llm
