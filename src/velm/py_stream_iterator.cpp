/*
 * Streams an agent run to Python as an async iterator of strings. start_stream opens two ends that
 * share one inbox. A producer coroutine, spawned on a strand, reads the agent's stream, turns each
 * token into text and sends it through the feed, waiting while 32 items are queued. The Python
 * StreamIterator receives from the receiver end, its calls taking turns. Error items are raised as
 * RuntimeError and the end as StopAsyncIteration; stopping the receiver, or closing the event
 * loop, emits a terminal cancellation to the producer.
 */
#include "velm/py_stream_iterator.hpp"

#include <atomic>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/call_turns.hpp"
#include "common/overloaded.hpp"
#include "common/runtime.hpp"
#include "react/engine/json_text.hpp"
#include "velm/receive_turns.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::llm::StreamToken;

// The back-pressure limit: send waits while this many items sit unread.
constexpr std::size_t kQueuedItems = 32;

asio::awaitable<void> produce(agent::Agent copy, react::Content task, StreamFeed feed) {
  agent::AgentStream stream = copy.stream(std::move(task));
  for (;;) {
    std::optional<agent::AgentStreamItem> item = co_await stream.next();
    if (!item) co_return;
    StreamText text;
    // An error item is sent as text and the loop keeps reading; the stream ends only when next
    // yields nothing, Done arrives or the send is refused.
    if (!*item) {
      text = {StreamText::Kind::Error, item->error().display()};
    } else if (std::holds_alternative<StreamToken::Done>((*item)->value)) {
      co_return;  // the run's end-of-run work is done by now: nothing more to read
    } else if (auto shown = stream_token_text(**item)) {
      text = {StreamText::Kind::Item, std::move(*shown)};
    } else {
      // Tokens that stream_token_text maps to nothing are skipped rather than sent as empty items.
      continue;
    }
    const bool delivered = co_await feed.send(std::move(text));
    if (!delivered) co_return;  // the iterator is gone
  }
}

// Only a std::exception carries a message; any other thrown type gives the bare text.
std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("stream producer failed: ") + e.what();
  } catch (...) {
  }
  return "stream producer failed";
}

// Ends the stream however its producer ends, even if it never runs to its end.
struct StreamEnd {
  std::shared_ptr<StreamInbox> inbox;

  explicit StreamEnd(std::shared_ptr<StreamInbox> i) : inbox(std::move(i)) {}
  StreamEnd(StreamEnd&&) noexcept = default;
  StreamEnd& operator=(StreamEnd&&) = delete;
  // Ends the inbox when destroyed; the completion handler owns this object, so the inbox ends once
  // the producer finishes, fails or is dropped. A moved-from end has a null inbox and does
  // nothing.
  ~StreamEnd() {
    if (inbox) inbox->end(false);
  }
};

// Shared by the Python object and every pending call, which take turns (receive_turns.hpp).
struct IteratorState {
  // inbox is declared after receiver, so receiver is already set when inbox is initialised from
  // it.
  explicit IteratorState(StreamReceiver r) : receiver(std::move(r)), inbox(receiver.inbox()) {}

  CallTurns turns;
  StreamReceiver receiver;
  std::shared_ptr<StreamInbox> inbox;
  std::atomic<bool> end_reported{false};
};

// An item as str, an error item as RuntimeError, the end as StopAsyncIteration (lock held).
py::object to_py(IteratorState& state, std::optional<StreamText> text) {
  if (!text) raise_stream_end(state.end_reported);
  // An error item is raised as RuntimeError carrying its text.
  if (text->kind == StreamText::Kind::Error) PyError::lazy(PyExc_RuntimeError, text->text).raise();
  return py::str(text->text);
}

// Nobody reads a stream once the loop it was made on has closed: its producer stops then.
struct PyStreamIterator {
  // state is declared before loop_closed, so it is already set when the lambda copies it.
  explicit PyStreamIterator(std::shared_ptr<IteratorState> s)
      : state(std::move(s)), loop_closed([state = state] { state->receiver.stop(); }) {}

  std::shared_ptr<IteratorState> state;
  OnLoopClose loop_closed;
};

py::object anext(const PyStreamIterator& self) { return receive_next(self.state, &to_py); }

py::handle stream_iterator_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyStreamIterator> cls(class_scope("builtins"), "StreamIterator", py::is_final());
    cls.def("__aiter__", [](py::object self) { return self; });
    // async for calls __anext__ once for each item it receives.
    cls.def("__anext__", &anext);
    return cls.release();
  }();
  return type;
}

}  // namespace

void ProducerStop::stop() {
  // The emit is posted to the producer's strand, so the cancellation signal is touched only on
  // that strand, whatever thread calls stop.
  asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::terminal); });
}

asio::awaitable<bool> StreamFeed::send(StreamText text) const {
  // The item is delivered before the wait. With 32 items queued, send returns only after a take
  // drops the count below 32 or the inbox ends.
  inbox_->deliver(std::move(text));
  while (inbox_->queued() >= kQueuedItems && !inbox_->ended()) co_await taken_->wait();
  // false tells produce that the inbox has ended, so it stops.
  co_return !inbox_->ended();
}

StreamEnds open_stream() {
  auto taken = std::make_shared<bus::Wakeup>(Runtime::instance().executor());
  // The inbox is given the taken wakeup so that a take by the receiver can wake a waiting send.
  auto inbox = std::make_shared<StreamInbox>(nullptr, taken);
  auto stop = std::make_shared<ProducerStop>(Runtime::instance().make_strand());
  return {StreamFeed(inbox, std::move(taken), stop), StreamReceiver(inbox, stop)};
}

void run_producer(asio::awaitable<void> producer, const StreamFeed& feed) {
  // The handler keeps the signal for as long as the task may look at it.
  auto on_end = [end = StreamEnd(feed.inbox()), stop = feed.stop()](std::exception_ptr failure) {
    if (failure) end.inbox->deliver({StreamText::Kind::Error, failure_text(failure)});
  };
  // Spawned on the stop's strand with its cancellation slot bound, so ProducerStop::stop reaches
  // the producer.
  asio::co_spawn(feed.stop()->strand(), std::move(producer),
                 asio::bind_cancellation_slot(feed.stop()->slot(), std::move(on_end)));
}

std::optional<std::string> stream_token_text(const StreamToken& token) {
  return std::visit(
      Overloaded{
          [](const StreamToken::Text& t) -> std::optional<std::string> { return t.text; },
          [](const StreamToken::Reasoning& r) -> std::optional<std::string> {
            // Reasoning becomes {"text":...,"type":"thinking"}; a tool call carries its id, or
            // null when it has none.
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
  StreamEnds ends = open_stream();
  // produce takes a copy of the feed, while run_producer uses the same feed to bind the end and
  // the stop.
  run_producer(produce(std::move(copy), std::move(task), ends.feed), ends.feed);
  return std::move(ends.receiver);
}

py::object make_stream_iterator(StreamReceiver receiver) {
  // Registers the class before py::cast looks it up.
  stream_iterator_class();
  auto iterator = std::make_unique<PyStreamIterator>(std::make_shared<IteratorState>(std::move(receiver)));
  // Python takes ownership only once the cast has succeeded; if the cast throws, the unique_ptr
  // still frees the iterator.
  py::object made = py::cast(iterator.get(), py::return_value_policy::take_ownership);
  iterator.release();
  return made;
}

}  // namespace velm::py_bridge
