// The items of a streamed run on their way to Python: a producer task turns the agent's tokens
// into texts and queues them (32 at most, then it waits for the reader); StreamIterator takes
// them out one __anext__ at a time. Once the reader is gone, the producer stops at whatever it
// awaits, an LLM reply's head or body among them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <pybind11/pybind11.h>

#include "agent/agent.hpp"
#include "bus/inbox.hpp"
#include "bus/wakeup.hpp"

namespace velm::py_bridge {

struct StreamText {
  enum class Kind { Item, Error };
  Kind kind = Kind::Item;
  std::string text;
};

using StreamInbox = bus::Inbox<StreamText>;

// The producer task runs on this strand, bound to this signal; the reader's stop is emitted
// there.
class ProducerStop : public std::enable_shared_from_this<ProducerStop> {
 public:
  using Strand = asio::strand<asio::io_context::executor_type>;

  explicit ProducerStop(Strand strand) : strand_(std::move(strand)) {}

  const Strand& strand() const noexcept { return strand_; }
  asio::cancellation_slot slot() noexcept { return signal_.slot(); }

  // Any thread: cancels whatever the producer awaits.
  void stop();

 private:
  Strand strand_;
  asio::cancellation_signal signal_;  // emitted on the strand only
};

// The producer's side of the queue.
class StreamFeed {
 public:
  StreamFeed(std::shared_ptr<StreamInbox> inbox, std::shared_ptr<bus::Wakeup> taken,
             std::shared_ptr<ProducerStop> stop)
      : inbox_(std::move(inbox)), taken_(std::move(taken)), stop_(std::move(stop)) {}

  // Queues the text, then waits while the queue is full; false once the reader is gone.
  asio::awaitable<bool> send(StreamText text) const;

  const std::shared_ptr<StreamInbox>& inbox() const noexcept { return inbox_; }
  const std::shared_ptr<ProducerStop>& stop() const noexcept { return stop_; }

 private:
  std::shared_ptr<StreamInbox> inbox_;
  std::shared_ptr<bus::Wakeup> taken_;
  std::shared_ptr<ProducerStop> stop_;
};

// The reader's side: dropping it (when the last holder lets go) stops the producer at once.
class StreamReceiver {
 public:
  StreamReceiver(std::shared_ptr<StreamInbox> inbox, std::shared_ptr<ProducerStop> stop)
      : inbox_(std::move(inbox)), stop_(std::move(stop)) {}
  StreamReceiver(StreamReceiver&&) noexcept = default;
  StreamReceiver& operator=(StreamReceiver&&) noexcept = default;
  ~StreamReceiver() { stop(); }

  // Stops the producer while the reader is still held, as dropping it would.
  void stop() const {
    if (!inbox_) return;
    inbox_->end(true);
    stop_->stop();
  }
  const std::shared_ptr<StreamInbox>& inbox() const noexcept { return inbox_; }

 private:
  std::shared_ptr<StreamInbox> inbox_;
  std::shared_ptr<ProducerStop> stop_;
};

struct StreamEnds {
  StreamFeed feed;
  StreamReceiver receiver;
};

// A new, empty queue.
StreamEnds open_stream();

// Runs the producer, which sends to feed, on the feed's strand. The stream ends when the
// producer returns; one that throws ends it with its error, which the reader raises.
void run_producer(asio::awaitable<void> producer, const StreamFeed& feed);

// Starts the producer over the copy's streamed run; the stream ends after the run's last token.
StreamReceiver start_stream(agent::Agent copy, react::Content task);

// A new StreamIterator over the receiver (lock held).
pybind11::object make_stream_iterator(StreamReceiver receiver);

// The item text of one token: the text itself, or a compact JSON event; nothing for the end.
std::optional<std::string> stream_token_text(const react::llm::StreamToken& token);

}  // namespace velm::py_bridge
