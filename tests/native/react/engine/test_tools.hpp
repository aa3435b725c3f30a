// Tools for the tests: synchronous and asynchronous ones with fixed answers, one whose body
// runs on the blocking pool, a cancellable one that runs until it is cancelled, and one that
// runs until its run is.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime.hpp"
#include "react/engine/tool.hpp"

namespace velm::react::testing {

using ToolBody = std::function<Result<Json, ToolError>(const Json&)>;

class SyncTool final : public Tool {
 public:
  SyncTool(std::string name, ToolBody body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "sync " + name_; }
  Result<Json, ToolError> run(const Json& args) override { return body_(args); }

 private:
  std::string name_;
  ToolBody body_;
};

class AsyncFnTool final : public AsyncTool {
 public:
  AsyncFnTool(std::string name, ToolBody body) : name_(std::move(name)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "async " + name_; }
  asio::awaitable<Result<Json, ToolError>> run(const Json& args) override { co_return body_(args); }
  Json json_schema() const override { return Json::object(); }
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view) override {}

 private:
  std::string name_;
  ToolBody body_;
};

// Runs its body on the blocking pool, as a Python tool does: a caller that gives up leaves the
// body running on its thread.
class PoolTool final : public AsyncTool {
 public:
  PoolTool(std::string name, ToolBody body) : name_(std::move(name)), body_(std::make_shared<ToolBody>(std::move(body))) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "pool " + name_; }
  asio::awaitable<Result<Json, ToolError>> run(const Json& args) override {
    auto job = [body = body_, args] { return (*body)(args); };
    BlockingOutcome<Result<Json, ToolError>> outcome = co_await run_blocking(std::move(job));
    if (!outcome) co_return err(ToolError{ToolError::Failed{std::move(outcome).error()}});
    co_return std::move(*outcome);
  }
  Json json_schema() const override { return Json::object(); }
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view) override {}

 private:
  std::string name_;
  std::shared_ptr<ToolBody> body_;
};

// The call ids a tool was asked to cancel, in order.
class CancelRecord {
 public:
  void add(std::string_view call_id) {
    std::lock_guard lock(mutex_);
    ids_.emplace_back(call_id);
  }
  std::vector<std::string> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

// Runs until cancel() is called (or answers at once with `answer` when not told to wait),
// then returns {"stopped": true} or `answer`. Records the ids it was cancelled with.
class CancellableTool final : public AsyncTool {
 public:
  CancellableTool(std::string name, bool waits, Result<Json, ToolError> answer = Json("done"))
      : name_(std::move(name)), waits_(waits), answer_(std::move(answer)) {}

  std::string_view name() const override { return name_; }
  std::string description() const override { return "cancellable " + name_; }
  asio::awaitable<Result<Json, ToolError>> run(const Json&) override {
    runs_.fetch_add(1);
    if (!waits_) co_return answer_;
    co_await stop_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return Json{{"stopped", true}};
  }
  Json json_schema() const override { return Json::object(); }
  bool is_cancelable() const override { return true; }
  void cancel(std::string_view call_id) override {
    cancelled_.add(call_id);
    stop_.try_send(boost::system::error_code{});
  }

  int runs() const { return runs_.load(); }
  std::vector<std::string> cancelled() const { return cancelled_.ids(); }

 private:
  std::string name_;
  bool waits_;
  Result<Json, ToolError> answer_;
  std::atomic<int> runs_{0};
  CancelRecord cancelled_;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> stop_{Runtime::instance().executor(), 1};
};

// Waits until its run is cancelled (the wait then throws, as most awaits do); its own cancel
// only records the call id.
class StuckTool final : public AsyncTool {
 public:
  explicit StuckTool(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  std::string description() const override { return "stuck " + name_; }
  asio::awaitable<Result<Json, ToolError>> run(const Json&) override {
    runs_.fetch_add(1);
    asio::experimental::concurrent_channel<void(boost::system::error_code)> never(co_await asio::this_coro::executor, 1);
    co_await never.async_receive(asio::use_awaitable);
    co_return Json("never");
  }
  Json json_schema() const override { return Json::object(); }
  bool is_cancelable() const override { return true; }
  void cancel(std::string_view call_id) override { cancelled_.add(call_id); }

  int runs() const { return runs_.load(); }
  std::vector<std::string> cancelled() const { return cancelled_.ids(); }

 private:
  std::string name_;
  std::atomic<int> runs_{0};
  CancelRecord cancelled_;
};

inline ToolVariant echo_tool(std::string name = "echo") {
  return std::make_shared<SyncTool>(std::move(name), [](const Json& args) -> Result<Json, ToolError> { return args; });
}

inline ToolVariant failing_tool(std::string name, ToolError error) {
  return std::make_shared<SyncTool>(std::move(name), [error](const Json&) -> Result<Json, ToolError> { return err(error); });
}

}  // namespace velm::react::testing
