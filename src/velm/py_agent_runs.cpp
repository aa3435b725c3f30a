/*
 * Turns a Python task value into message content and starts a run of the agent on it. The run
 * either awaits the final answer as a str or awaits a StreamIterator over the streamed items. Both
 * kinds work on a copy from copy_for_run, kept in the coroutine frame for the run's whole length.
 */
#include "velm/py_agent_runs.hpp"

#include "react/engine/json_text.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_stream_iterator.hpp"

namespace velm::py_bridge {
namespace {

using react::ContentPart;

std::optional<ContentPart> read_part(const Json& value) {
  auto part = ContentPart::deserialize(value);
  // A value that does not deserialize as a content part is dropped here, not reported.
  if (!part) return std::nullopt;
  return std::move(*part);
}

react::Content json_to_content(Json value) {
  if (value.is_string()) return react::Content{value.get<std::string>()};
  if (value.is_array()) {
    std::vector<ContentPart> parts;
    for (const Json& element : value) {
      if (auto part = read_part(element)) parts.push_back(std::move(*part));
    }
    // An array where no element parses as a part falls through to its JSON text, so [] becomes the
    // text "[]".
    if (!parts.empty()) return react::Content{std::move(parts)};
  } else if (value.is_object()) {
    // A dict that is no content part also falls through, becoming its compact JSON text.
    if (auto part = read_part(value)) return react::Content{std::vector<ContentPart>{std::move(*part)}};
  }
  return react::Content{react::compact_json(value)};
}

// The copy is the run's own: it lives in this frame until the run ends or is cancelled.
asio::awaitable<Result<std::string, agent::AgentError>> run_copy(agent::Agent copy, react::Content task) {
  co_return co_await copy.react(std::move(task));
}

asio::awaitable<StreamReceiver> stream_copy(agent::Agent copy, react::Content task) {
  co_return start_stream(std::move(copy), std::move(task));
}

}  // namespace

react::Content py_value_to_content(py::handle value) { return json_to_content(py_to_json(value)); }

py::object run_task(const PyAgent& self, py::handle task) {
  // The task is converted before the coroutine is made, so a value with no JSON form raises at the
  // call, not in the awaitable.
  react::Content content = py_value_to_content(task);
  return result_to_asyncio(run_copy(self.copy_for_run(), std::move(content)),
                           [](std::string answer) -> py::object { return py::str(answer); });
}

py::object stream_task(const PyAgent& self, py::handle task) {
  react::Content content = py_value_to_content(task);
  return to_asyncio(stream_copy(self.copy_for_run(), std::move(content)), &make_stream_iterator);
}

}  // namespace velm::py_bridge
