// An LLM client that answers from a script, one step per call, in order. A call beyond the
// script fails the test, and so do steps never asked for. A step may take virtual time.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "react/llm/llm_client.hpp"
#include "replies.hpp"

namespace velm::react::testing {

// A streamed answer: items go into the token channel in order, and then decides what the feeder
// does after the last one.
struct Stream {
  enum class Then { End, Stall, Flood };  // after the items: end, go quiet, or send text forever
  std::vector<llm::StreamItem> items;
  Then then = Then::End;
};

// One scripted answer. A reply suits complete and a Stream suits stream_complete; an LlmError is
// returned by either as a failed call.
struct Step {
  std::variant<llm::LlmResponse, LlmError, Stream> answer;
  Clock::Duration takes{};  // virtual time before the answer
  // A wait cut short by cancellation ends with an error of the client's own, as an HTTP
  // client's request does, instead of the cancellation itself.
  bool answers_cancel = false;
};

// One recorded call. The session is copied when the call is made, so messages added later don't
// show here.
struct SeenCall {
  std::optional<std::string> persona;
  llm::LlmRequest request;
  std::vector<LlmMessage> session;
  bool streamed = false;
};

// Shared by the test and the client; the mutex guards both queues, so the test can read calls
// while the engine makes them.
class Script {
 public:
  explicit Script(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  // Records the call before looking for a step, so a call beyond the script still shows in
  // calls().
  std::optional<Step> take(SeenCall seen) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(seen));
    if (steps_.empty()) return std::nullopt;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }
  // Steps not yet taken; the client's destructor reports any left over as a test failure.
  std::size_t unused() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
  }
  // Returns a copy, so the caller can read it while further calls append.
  std::vector<SeenCall> calls() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::vector<SeenCall> seen_;
};

class ScriptedLlm final : public llm::LlmClient {
 public:
  ScriptedLlm(std::shared_ptr<Script> script, std::shared_ptr<const Clock> clock)
      : script_(std::move(script)), clock_(std::move(clock)) {}
  // Reports steps the run never asked for, then closes release_ so that a feeder parked after a
  // Stall stream ends.
  ~ScriptedLlm() override {
    if (const std::size_t left = script_->unused()) ADD_FAILURE() << left << " scripted LLM step(s) never asked for";
    release_->close();
  }

  // Takes the next step and returns its reply or error. A Stream step here is a scripting mistake,
  // reported as a test failure and answered with the same error as a call beyond the script.
  asio::awaitable<Result<llm::LlmResponse, LlmError>> complete(std::optional<std::string> persona,
                                                               llm::LlmRequest request, const ReactSession& session,
                                                               const ReactContext&) override {
    SeenCall seen{std::move(persona), std::move(request), to_vec(session), false};
    auto step = co_await next_step(std::move(seen));
    if (!step) co_return err(beyond_script());
    if (auto* reply = std::get_if<llm::LlmResponse>(&step->answer)) co_return std::move(*reply);
    if (auto* failure = std::get_if<LlmError>(&step->answer)) co_return err(std::move(*failure));
    ADD_FAILURE() << "a blocking call met a streamed step";
    co_return err(beyond_script());
  }

  // An error step fails the call itself rather than arriving as a stream item. A Stream step
  // starts a detached feeder on the caller's executor and returns the receiving end at once, so
  // tokens arrive while the engine reads.
  asio::awaitable<Result<llm::TokenStream, LlmError>> stream_complete(std::optional<std::string> persona,
                                                                     llm::LlmRequest request,
                                                                     const ReactSession& session,
                                                                     const ReactContext&) override {
    SeenCall seen{std::move(persona), std::move(request), to_vec(session), true};
    auto step = co_await next_step(std::move(seen));
    if (!step) co_return err(beyond_script());
    if (auto* failure = std::get_if<LlmError>(&step->answer)) co_return err(std::move(*failure));
    auto* stream = std::get_if<Stream>(&step->answer);
    if (!stream) {
      ADD_FAILURE() << "a streamed call met a blocking step";
      co_return err(beyond_script());
    }
    auto executor = co_await asio::this_coro::executor;
    auto [sender, tokens] = llm::token_channel(executor);
    // The feeder holds its own shared_ptr to the release channel, so the channel stays alive while
    // the feeder waits on it.
    asio::co_spawn(executor, feed(std::move(sender), std::move(*stream), release_), asio::detached);
    co_return std::move(tokens);
  }

  std::string provider_name() const override { return "scripted"; }

 private:
  using Release = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  static LlmError beyond_script() { return LlmError{LlmError::Other{"no scripted step left"}}; }
  static std::vector<LlmMessage> to_vec(const ReactSession& session) {
    return {session.messages().begin(), session.messages().end()};
  }

  // The call counts as made before the virtual wait, so a run cancelled during takes still shows
  // the call. Cancellation arrives as a system_error from the sleep; it is rethrown unless
  // answers_cancel is set, in which case the step's answer becomes an HTTP error and the caller
  // gets a normal failed result.
  asio::awaitable<std::optional<Step>> next_step(SeenCall seen) {
    auto step = script_->take(std::move(seen));
    if (!step) {
      ADD_FAILURE() << "an LLM call beyond the script";
      co_return std::nullopt;
    }
    if (step->takes > Clock::Duration::zero()) {
      try {
        co_await clock_->sleep_for(step->takes);
      } catch (const boost::system::system_error&) {
        if (!step->answers_cancel) throw;
        step->answer = LlmError{LlmError::Http{"cancelled: the request was cancelled"}};
      }
    }
    co_return step;
  }

  // Stops as soon as a send fails, which means nothing reads the stream anymore. Stall waits until
  // release_ is closed; Flood sends "." tokens until a send fails; End returns right after the
  // items.
  static asio::awaitable<void> feed(llm::TokenSender sender, Stream stream, std::shared_ptr<Release> release) {
    for (auto& item : stream.items) {
      if (!co_await sender.send(std::move(item))) co_return;
    }
    if (stream.then == Stream::Then::Stall) {
      // as_tuple makes the error code from closing come back as a value rather than being thrown.
      co_await release->async_receive(asio::as_tuple(asio::use_awaitable));
    } else if (stream.then == Stream::Then::Flood) {
      while (co_await sender.send(text_token("."))) {
      }
    }
  }

  // Shared with the test, which reads the recorded calls and counts the unused steps.
  std::shared_ptr<Script> script_;
  // Drives each step's takes delay, so the test moves time forward by hand.
  std::shared_ptr<const Clock> clock_;
  // Closed when the client goes, so that stalled readers end.
  std::shared_ptr<Release> release_ = std::make_shared<Release>(Runtime::instance().executor(), 1);
};

}  // namespace velm::react::testing
