// Starts the reader task of a streamed reply: a detached task, the only producer of the reply's
// token queue. Dropping the returned stream cancels whatever the task waits for, so it stops
// at once and lets the connection go.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/runtime.hpp"
#include "react/llm/http/http_stream.hpp"
#include "react/llm/token_stream.hpp"

namespace velm::react::llm::providers {

// make(TokenSender) returns the reader's awaitable; it must not be a coroutine itself.
template <class Make>
TokenStream start_reader_task(Make make) {
  auto strand = Runtime::instance().make_strand();
  auto [sender, stream] = token_channel(strand);
  // Lives as long as the task's completion handler, which holds the slot.
  auto signal = std::make_shared<asio::cancellation_signal>();
  sender.on_receiver_gone([strand, weak = std::weak_ptr(signal)] {
    asio::post(strand, [weak] {
      if (auto live = weak.lock()) live->emit(asio::cancellation_type::terminal);
    });
  });
  // The task ends itself on every path; a throw can only come from a cancelled wait.
  asio::co_spawn(strand, make(std::move(sender)),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
  return std::move(stream);
}

// What a reader makes of one piece of the body: the items to send, and whether the reply ended.
struct TokenBatch {
  std::vector<StreamItem> items;
  bool ended = false;
};

// Feeds a reply body to a reader piece by piece and sends what it makes: reader.take(piece),
// reader.body_ended() and reader.fail(transport_error) each give a TokenBatch. The task stops
// at the end of the reply, or at once when the consumer is gone (a failed send or a
// cancelled wait).
template <class Reader>
asio::awaitable<void> pump_body(http::HttpStream reply, TokenSender out, Reader reader) {
  for (;;) {
    auto piece = co_await reply.next();
    TokenBatch batch;
    if (!piece) {
      if (piece.error().kind == http::HttpErrorKind::Cancelled) co_return;
      batch = reader.fail(piece.error().display());
    } else if (!*piece) {
      batch = reader.body_ended();
    } else {
      batch = reader.take(**piece);
    }
    for (StreamItem& item : batch.items) {
      const bool delivered = co_await out.send(std::move(item));
      if (!delivered) co_return;
    }
    if (batch.ended) co_return;
  }
}

}  // namespace velm::react::llm::providers
