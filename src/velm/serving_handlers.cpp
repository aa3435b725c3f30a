#include "velm/serving_handlers.hpp"

#include <memory>
#include <string>

#include "common/record.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_stream_sender.hpp"
#include "velm/python_calls.hpp"

namespace velm::py_bridge {
namespace {

using bus::ZenohError;
using Reply = Result<std::string, ZenohError>;

asio::awaitable<Reply> text_reply(SharedPyRef handler, std::string request) {
  auto calling = invoke_python_string_handler(std::move(handler), std::move(request));
  auto outcome = co_await std::move(calling);
  if (!outcome) co_return err(ZenohError::query(std::move(outcome).error()));
  co_return std::move(*outcome);
}

asio::awaitable<Reply> echo_reply(std::string request) { co_return request; }

// Lock held: the parsed request as a Python value; a request that is no JSON raises.
py::object json_argument(const std::string& request) {
  auto parsed = record::read_text<Json>(request);
  if (!parsed) to_py_runtime_error(parsed.error()).raise();
  return json_to_py(*parsed);
}

Result<std::string, std::string> json_text(PyOutcome outcome) {
  if (!outcome) return err(outcome.error().text());
  try {
    return record::write_text(py_to_json(outcome->object()));
  } catch (...) {
    return err(PyError::from_current_exception().text());
  }
}

asio::awaitable<Reply> json_reply(SharedPyRef handler, std::string request) {
  auto call = [handler = std::move(handler), request = std::move(request)] {
    return PyCall(handler->object(), json_argument(request));
  };
  auto calling = call_python(std::move(call), &json_text);
  auto outcome = co_await std::move(calling);
  if (!outcome) co_return err(ZenohError::query(std::move(outcome).error()));
  co_return std::move(*outcome);
}

// On a blocking-pool thread: send() may wait there for room in the library's queue.
void run_stream_handler(const PyRef& handler, const std::string& request, const bus::ReplySender& sender) {
  auto call = [&] { return PyCall(handler.object(), py::str(request), new_stream_sender(sender)); };
  auto failure = enter_python([&]() -> std::optional<std::string> {
    PyOutcome outcome = call_and_await(call);
    if (outcome) return std::nullopt;
    return outcome.error().text();
  });
  // Refused at exit: the querier, maybe in another process, learns why, as from a plain handler.
  std::optional<std::string> error = failure ? std::move(*failure) : std::optional(std::move(failure).error());
  if (error) (void)sender.send_blocking(bus::StreamFailure{std::move(*error)});
}

}  // namespace

bus::QueryHandler python_text_handler(PyRef handler) {
  return [shared = share_with_tasks(std::move(handler))](std::string request) { return text_reply(shared, std::move(request)); };
}

bus::QueryHandler echo_handler() { return &echo_reply; }

bus::QueryHandler handler_of_create(py::handle handler) {
  return handler.is_none() ? echo_handler() : python_text_handler(PyRef::borrow(handler));
}

bus::QueryHandler python_json_handler(PyRef handler) {
  return [shared = share_with_tasks(std::move(handler))](std::string request) { return json_reply(shared, std::move(request)); };
}

bus::StreamHandler python_stream_handler(PyRef handler) {
  return [shared = share_with_tasks(std::move(handler))](std::string request, bus::ReplySender sender) {
    run_stream_handler(*shared, request, sender);
  };
}

void install(bus::QueryableWrapper& wrapper, ServingHandler handler) {
  if (auto* plain = std::get_if<bus::QueryHandler>(&handler)) wrapper.set_handler(std::move(*plain));
  else wrapper.set_stream_handler(std::get<bus::StreamHandler>(std::move(handler)));
}

}  // namespace velm::py_bridge
