#include "velm/py_stream_iterator.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/overloaded.hpp"
#include "common/runtime.hpp"
#include "react/engine/json_text.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::llm::StreamToken;

constexpr std::size_t kQueuedItems = 32;

asio::awaitable<void> produce(agent::Agent copy, react::Content task, std::shared_ptr<StreamChannel> channel) {
  agent::AgentStream stream = copy.stream(std::move(task));
  for (;;) {
    std::optional<agent::AgentStreamItem> item = co_await stream.next();
    if (!item) break;
    StreamText text;
    if (!*item) {
      text = {StreamText::Kind::Error, item->error().display()};
    } else if (std::holds_alternative<StreamToken::Done>((*item)->value)) {
      break;  // the run's end-of-run work is done by now: nothing more to read
    } else if (auto shown = stream_token_text(**item)) {
      text = {StreamText::Kind::Item, std::move(*shown)};
    } else {
      continue;
    }
    auto [ec] = co_await channel->async_send(boost::system::error_code{}, std::move(text),
                                             asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // the iterator is gone
  }
  StreamText end;  // named: GCC 12 destroys a temporary inside co_await twice
  co_await channel->async_send(boost::system::error_code{}, std::move(end), asio::as_tuple(asio::use_awaitable));
}

// What one __anext__ ended with; Python sees an item, RuntimeError or StopAsyncIteration.
struct NextOutcome {
  enum class Kind { Item, Error, Complete, Exhausted };
  Kind kind = Kind::Exhausted;
  std::string text;
};

using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Delivery;

// Calls of __anext__ are served one at a time in the order they were made: each takes a
// ticket, and the next ticket is served once the previous call's item has been delivered or
// given back (its future done, its task finished).
struct IteratorState {
  explicit IteratorState(StreamReceiver r) : receiver(std::move(r)) {}

  StreamReceiver receiver;
  std::mutex mutex;
  std::deque<StreamText> returned;  // taken from the queue but never delivered (cancelled)
  bool exhausted = false;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
  std::map<std::uint64_t, std::shared_ptr<Delivery>> open;

  void advance();  // needs mutex
};

// One __anext__: the item it took stays here until its future is settled or cancelled; a
// cancelled one gives the item back for the next call, so nothing is lost.
struct Delivery {
  Delivery(std::shared_ptr<IteratorState> s, std::uint64_t t)
      : state(std::move(s)), ticket(t), wake(std::make_shared<Wake>(Runtime::instance().executor(), 1)) {}

  std::shared_ptr<IteratorState> state;
  const std::uint64_t ticket;
  std::shared_ptr<Wake> wake;
  std::optional<StreamText> item;
  bool decided = false;  // the future is done
  bool released = false;  // the task is done with the queue

  // On the loop's thread, once the future is done.
  void decide(bool cancelled) {
    std::lock_guard lock(state->mutex);
    decided = true;
    if (cancelled && item) state->returned.push_front(std::move(*item));
    item.reset();
    state->advance();
  }
};

void IteratorState::advance() {
  for (auto it = open.find(serving); it != open.end() && it->second->decided && it->second->released;
       it = open.find(serving)) {
    open.erase(it);
    ++serving;
  }
  if (auto next = open.find(serving); next != open.end()) next->second->wake->try_send(boost::system::error_code{});
}

// Marks the task done with the queue however it ends, cancellation included.
struct Release {
  Delivery& delivery;
  ~Release() {
    std::lock_guard lock(delivery.state->mutex);
    delivery.released = true;
    delivery.state->advance();
  }
};

NextOutcome outcome_of(const StreamText& text) {
  switch (text.kind) {
    case StreamText::Kind::Item: return {NextOutcome::Kind::Item, text.text};
    case StreamText::Kind::Error: return {NextOutcome::Kind::Error, text.text};
    case StreamText::Kind::End: break;
  }
  return {NextOutcome::Kind::Complete, {}};
}

asio::awaitable<NextOutcome> next_item(std::shared_ptr<Delivery> delivery) {
  IteratorState& state = *delivery->state;
  const Release release{*delivery};
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.serving == delivery->ticket) break;
    }
    co_await delivery->wake->async_receive(asio::use_awaitable);
  }
  std::optional<StreamText> text;
  {
    std::lock_guard lock(state.mutex);
    if (state.exhausted) co_return NextOutcome{};
    if (!state.returned.empty()) {
      text = std::move(state.returned.front());
      state.returned.pop_front();
    }
  }
  if (!text) {
    auto [ec, received] = co_await state.receiver.channel().async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Closed: the producer is gone without its end marker. Otherwise this call was cancelled.
      std::lock_guard lock(state.mutex);
      if (ec == asio::experimental::error::channel_closed) state.exhausted = true;
      co_return NextOutcome{};
    }
    text = std::move(received);
  }
  std::lock_guard lock(state.mutex);
  if (text->kind == StreamText::Kind::End) {
    state.exhausted = true;
    NextOutcome complete{NextOutcome::Kind::Complete};
    co_return complete;
  }
  if (delivery->decided) {  // cancelled while it waited
    state.returned.push_front(std::move(*text));
    co_return NextOutcome{};
  }
  NextOutcome outcome = outcome_of(*text);
  delivery->item = std::move(text);
  co_return outcome;
}

py::object outcome_to_py(NextOutcome outcome) {
  switch (outcome.kind) {
    case NextOutcome::Kind::Item: return py::str(outcome.text);
    case NextOutcome::Kind::Error: PyError::lazy(PyExc_RuntimeError, outcome.text).raise();
    case NextOutcome::Kind::Complete: PyError::lazy(PyExc_StopAsyncIteration, "Stream complete").raise();
    case NextOutcome::Kind::Exhausted: break;
  }
  PyError::lazy(PyExc_StopAsyncIteration, "Stream exhausted").raise();
}

struct PyStreamIterator {
  std::shared_ptr<IteratorState> state;
};

py::object anext(const PyStreamIterator& self) {
  std::shared_ptr<Delivery> delivery;
  {
    std::lock_guard lock(self.state->mutex);
    delivery = std::make_shared<Delivery>(self.state, self.state->next_ticket++);
    self.state->open.emplace(delivery->ticket, delivery);
    self.state->advance();
  }
  py::object future = to_asyncio(next_item(delivery), &outcome_to_py);
  future.attr("add_done_callback")(
      py::cpp_function([delivery](py::handle done) { delivery->decide(done.attr("cancelled")().cast<bool>()); }));
  return future;
}

py::handle stream_iterator_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyStreamIterator> cls(class_scope("builtins"), "StreamIterator", py::is_final());
    cls.def("__aiter__", [](py::object self) { return self; });
    cls.def("__anext__", &anext);
    return cls.release();
  }();
  return type;
}

}  // namespace

std::optional<std::string> stream_token_text(const StreamToken& token) {
  return std::visit(
      Overloaded{
          [](const StreamToken::Text& t) -> std::optional<std::string> { return t.text; },
          [](const StreamToken::Reasoning& r) -> std::optional<std::string> {
            return react::compact_json(Json{{"text", r.text}, {"type", "thinking"}});
          },
          [](const StreamToken::ToolCall& c) -> std::optional<std::string> {
            return react::compact_json(
                Json{{"args", c.args}, {"id", c.id ? Json(*c.id) : Json()}, {"name", c.name}, {"type", "tool_call"}});
          },
          [](const StreamToken::Usage& u) -> std::optional<std::string> {
            return react::compact_json(Json{{"completionTokens", u.usage.completion_tokens},
                                            {"promptTokens", u.usage.prompt_tokens},
                                            {"totalTokens", u.usage.total_tokens},
                                            {"type", "usage"}});
          },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      token.value);
}

StreamReceiver start_stream(agent::Agent copy, react::Content task) {
  auto channel = std::make_shared<StreamChannel>(Runtime::instance().executor(), kQueuedItems);
  asio::co_spawn(Runtime::instance().make_strand(), produce(std::move(copy), std::move(task), channel),
                 [channel](std::exception_ptr failure) {
                   // A producer that failed still ends the stream for its reader.
                   if (failure) channel->try_send(boost::system::error_code{}, StreamText{});
                 });
  return StreamReceiver(std::move(channel));
}

py::object make_stream_iterator(StreamReceiver receiver) {
  stream_iterator_class();
  return py::cast(PyStreamIterator{std::make_shared<IteratorState>(std::move(receiver))});
}

}  // namespace velm::py_bridge
