#include "velm/serving_handlers.hpp"

#include <memory>
#include <string>

#include "common/overloaded.hpp"
#include "common/record.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_stream_sender.hpp"
#include "velm/python_calls.hpp"

namespace velm::py_bridge {
namespace {

using bus::ZenohError;
using Reply = Result<std::string, ZenohError>;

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

// On the blocking-pool thread that took the query: call() calls the user's function and read
// turns its outcome into the reply text, both with the lock held.
template <class Call>
Reply answer_in_python(Call call, Result<std::string, std::string> (*read)(PyOutcome)) {
  Result<std::string, std::string> answered = call_python_here(call, read);
  if (!answered) return err(ZenohError::query(std::move(answered).error()));
  return std::move(*answered);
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

bus::BlockingQueryHandler python_text_handler(PyRef handler) {
  return [shared = share_with_tasks(std::move(handler))](std::string request) {
    return answer_in_python([&] { return PyCall(shared->object(), py::str(request)); }, &read_str);
  };
}

bus::QueryHandler echo_handler() { return &echo_reply; }

ServingHandler handler_of_create(py::handle handler) {
  if (handler.is_none()) return echo_handler();
  return python_text_handler(PyRef::borrow(handler));
}

bus::BlockingQueryHandler python_json_handler(PyRef handler) {
  return [shared = share_with_tasks(std::move(handler))](std::string request) {
    return answer_in_python([&] { return PyCall(shared->object(), json_argument(request)); }, &json_text);
  };
}

bus::StreamHandler python_stream_handler(PyRef handler) {
  return [shared = share_with_tasks(std::move(handler))](std::string request, bus::ReplySender sender) {
    run_stream_handler(*shared, request, sender);
  };
}

void install(bus::QueryableWrapper& wrapper, ServingHandler handler) {
  std::visit(Overloaded{
                 [&](bus::QueryHandler& plain) { wrapper.set_handler(std::move(plain)); },
                 [&](bus::BlockingQueryHandler& plain) { wrapper.set_blocking_handler(std::move(plain)); },
                 [&](bus::StreamHandler& stream) { wrapper.set_stream_handler(std::move(stream)); },
             },
             handler);
}

}  // namespace velm::py_bridge
