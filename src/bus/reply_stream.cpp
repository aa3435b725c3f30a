#include "bus/reply_stream.hpp"

#include "bus/reply.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

// On the library's threads: one item per reply, never block, never throw. An error reply
// ends the stream; what may come after it is dropped.
extern "C" void reply_trampoline(void* context, vz_reply* raw) noexcept {
  const auto& inbox = *static_cast<std::shared_ptr<ReplyStream::ReplyInbox>*>(context);
  ReplyHandle reply(raw);
  try {
    if (vz_reply_is_ok(reply.get())) return inbox->deliver(reply_payload(reply));
    inbox->deliver(ZenohError::query(describe_error_reply(reply)));
    inbox->end(false);
  } catch (...) {
    // Out of memory while copying a payload: the reply is lost rather than the process.
  }
}

extern "C" void reply_sink_drop_trampoline(void* context) noexcept {
  auto* inbox = static_cast<std::shared_ptr<ReplyStream::ReplyInbox>*>(context);
  try {
    (*inbox)->end(false);
  } catch (...) {
  }
  delete inbox;
}

}  // namespace

ReplyStream::ReplyStream()
    : wakeup_(std::make_shared<Wakeup>(Runtime::instance().executor())), inbox_(std::make_shared<ReplyInbox>(wakeup_)) {}

ReplyStream::~ReplyStream() {
  if (inbox_) inbox_->end(true);  // else moved from
}

vz_reply_sink ReplyStream::sink() const {
  return vz_reply_sink{new std::shared_ptr<ReplyInbox>(inbox_), &reply_trampoline, &reply_sink_drop_trampoline};
}

asio::awaitable<ReplyStream::Next> ReplyStream::next() { return next_item(inbox_, wakeup_); }

}  // namespace velm::bus
