// The hand-off between a streamed run and its caller: whatever the caller gives up on, every
// item and the end still arrive, in order.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "common/runtime.hpp"
#include "react/engine/react_stream.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;
using Taken = std::optional<ReactStreamItem>;

constexpr int kItems = 20;

asio::awaitable<void> count_up(ReactStream::Yield& yield) {
  for (int i = 0; i < kItems; ++i) {
    ReactStreamItem item = llm::StreamToken{llm::StreamToken::Text{std::to_string(i)}};
    co_await yield(std::move(item));  // g++ 12 frees a temporary made inside the co_await twice
  }
}

std::string text_of(const ReactStreamItem& item) { return std::get<llm::StreamToken::Text>(item->value).text; }

// Calls next() on one strand, which the run shares. A given-up call is cancelled as soon as it
// waits, before the run takes its pull, so the run hands the item over after the caller left.
class Caller {
 public:
  // Throws when the call was cancelled; fails the test when it never ends.
  Taken next(ReactStream& stream, bool give_up) {
    auto promise = std::make_shared<std::promise<Taken>>();
    auto done = promise->get_future();
    asio::co_spawn(strand_, call(stream, give_up),
                   asio::bind_cancellation_slot(signal_.slot(), [promise](std::exception_ptr e, Taken item) {
                     if (e) promise->set_exception(e);
                     else promise->set_value(std::move(item));
                   }));
    if (done.wait_for(10s) != std::future_status::ready) throw std::runtime_error("next() never ended");
    return done.get();
  }

 private:
  asio::awaitable<Taken> call(ReactStream& stream, bool give_up) {
    // Boost 1.81's co_spawn would rethrow a cancellation that comes after next() returned.
    co_await asio::this_coro::throw_if_cancelled(false);
    if (give_up) asio::post(strand_, [this] { signal_.emit(asio::cancellation_type::terminal); });
    co_return co_await stream.next();
  }

  asio::strand<asio::io_context::executor_type> strand_ = Runtime::instance().make_strand();
  asio::cancellation_signal signal_;
};

std::vector<std::string> take_with_abandoned_pulls(ReactStream& stream) {
  Caller caller;
  std::vector<std::string> seen;
  for (int call = 0; call < 4 * kItems; ++call) {
    Taken item;
    try {
      item = caller.next(stream, call % 2 == 0);
    } catch (const boost::system::system_error&) {
      continue;  // given up
    }
    if (!item) return seen;
    seen.push_back(text_of(*item));
  }
  ADD_FAILURE() << "the stream never ended";
  return seen;
}

TEST(ReactStream, AbandonedNextCallsLoseNothing) {
  std::vector<std::string> expected;
  for (int i = 0; i < kItems; ++i) expected.push_back(std::to_string(i));
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ReactStream stream(&count_up);
    ASSERT_EQ(take_with_abandoned_pulls(stream), expected);
  }
}

}  // namespace
}  // namespace velm::react::testing
