/*
 * Tracks cancellable tool calls in progress and links them to the bus. RunningToolCall enters a
 * call into the manager's running map and announces its start; returned(), the destructor and
 * cancel() each try to take the entry out. Only the one that removes it announces the end, so each
 * call gets one closing event. Events are posted as JSON to the runtime executor, and a detached
 * listener feeds cancel messages from the bus into cancel().
 */
#include "react/engine/tool_run_manager.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "bus/publisher.hpp"
#include "common/json_writer.hpp"
#include "common/runtime.hpp"

namespace velm::react {

std::string ToolCallEvent::to_json() const {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object();
  w.key("call_id");
  w.string(call_id);
  w.key("tool");
  w.string(tool);
  w.key("status");
  w.string(status);
  w.key("timestamp_ms");
  w.number(timestamp_ms);
  w.end_object();
  return out;
}

std::uint64_t timestamp_ms(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  // A time before 1970 has a negative count, which would wrap to a huge number when cast to
  // unsigned, so it becomes 0.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::string cancel_call_id(const std::string& payload) {
  // With the third argument false, bad text gives a value that is not an object instead of
  // throwing. For example, {"call_id":"c1"} yields c1, and the bare text c1 also yields c1.
  const Json parsed = Json::parse(payload, nullptr, false);
  if (parsed.is_object()) {
    auto found = parsed.find("call_id");
    if (found != parsed.end() && found->is_string()) return found->get<std::string>();
  }
  return payload;
}

void ToolRunManager::publish_event(std::string_view call_id, std::string_view tool, std::string_view status) const {
  if (!bus_) return;
  ToolCallEvent event{std::string(call_id), std::string(tool), std::string(status),
                      timestamp_ms(std::chrono::system_clock::now())};
  // The posted task owns its publisher and event, so it can run after this call has returned.
  asio::post(Runtime::instance().executor(),
             [publisher = bus::Publisher(events_topic(), bus_), event = std::move(event)] {
               (void)publisher.publish_now(event.to_json());
             });
}

bool ToolRunManager::cancel(std::string_view call_id, const ToolRegistry& tools) {
  // Removal decides who ends the call. A second cancel, or one after returned(), finds nothing and
  // stays silent.
  std::optional<std::string> tool = running_.remove(call_id);
  if (!tool) return false;
  publish_event(call_id, *tool, "cancelled");
  // The tool is looked up by name now, so if it was replaced under that name, the current one is
  // asked to cancel.
  if (auto found = tools.get(*tool)) react::cancel(*found, call_id);
  return true;
}

RunningToolCall::RunningToolCall(std::shared_ptr<ToolRunManager> manager, std::shared_ptr<const ToolRegistry> tools,
                                 std::string call_id, std::string tool)
    : manager_(std::move(manager)), tools_(std::move(tools)), call_id_(std::move(call_id)) {
  // A reused call id overwrites the earlier entry.
  manager_->running().insert_or_assign(call_id_, tool);
  manager_->publish_event(call_id_, tool, "started");
}

RunningToolCall::~RunningToolCall() {
  // Destroyed without returned(), for example when the awaiting coroutine is torn down mid-run,
  // the call is treated as cancelled. If it is already gone from the map, this does nothing.
  if (!ended_) manager_->cancel(call_id_, *tools_);
}

bool RunningToolCall::running() const { return manager_->running().contains(call_id_); }

void RunningToolCall::returned(bool succeeded) {
  ended_ = true;
  // Gone means cancelled while running: the canceller has announced it already.
  if (auto tool = manager_->running().remove(call_id_))
    manager_->publish_event(call_id_, *tool, succeeded ? "completed" : "failed");
}

namespace {

asio::awaitable<void> listen(std::shared_ptr<ToolRunManager> manager, std::shared_ptr<ToolRegistry> tools,
                             bus::Subscriber subscriber) {
  // Ends when recv yields no payload.
  while (std::optional<std::string> payload = co_await subscriber.recv()) {
    manager->cancel(cancel_call_id(*payload), *tools);
  }
}

}  // namespace

std::unique_ptr<CancellationListener> CancellationListener::start(std::shared_ptr<ToolRunManager> manager,
                                                                  std::shared_ptr<ToolRegistry> tools) {
  if (!manager->bus()) return nullptr;
  auto subscribed = bus::Subscriber::with_session(manager->cancel_topic(), *manager->bus());
  if (!subscribed) {
    std::fprintf(stderr, "failed to subscribe to cancellation topic: %s\n", subscribed.error().debug().c_str());
    return nullptr;
  }
  // The stop signal is taken before the subscriber moves into the coroutine. Firing it in the
  // listener's destructor is the only handle kept on the detached task.
  auto listener = std::make_unique<CancellationListener>(subscribed->stop_signal());
  asio::co_spawn(Runtime::instance().executor(),
                 listen(std::move(manager), std::move(tools), std::move(*subscribed)), asio::detached);
  return listener;
}

}  // namespace velm::react
