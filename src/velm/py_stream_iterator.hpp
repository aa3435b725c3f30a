// The items of a streamed run on their way to Python: a producer task turns the agent's tokens
// into texts and queues them (32 at most); StreamIterator takes them out one __anext__ at a time.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <pybind11/pybind11.h>

#include "agent/agent.hpp"

namespace velm::py_bridge {

struct StreamText {
  enum class Kind { Item, Error, End };
  Kind kind = Kind::End;
  std::string text;
};

using StreamChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, StreamText)>;

// The receiving end: closing it (when the last holder lets go) stops the producer at its next send.
class StreamReceiver {
 public:
  explicit StreamReceiver(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}
  StreamReceiver(StreamReceiver&&) noexcept = default;
  StreamReceiver& operator=(StreamReceiver&&) noexcept = default;
  ~StreamReceiver() {
    if (channel_) channel_->close();
  }
  StreamChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<StreamChannel> channel_;
};

// Starts the producer over the copy's streamed run; the stream ends after the run's last token.
StreamReceiver start_stream(agent::Agent copy, react::Content task);

// A new StreamIterator over the receiver (lock held).
pybind11::object make_stream_iterator(StreamReceiver receiver);

// The item text of one token: the text itself, or a compact JSON event; nothing for the end.
std::optional<std::string> stream_token_text(const react::llm::StreamToken& token);

}  // namespace velm::py_bridge
