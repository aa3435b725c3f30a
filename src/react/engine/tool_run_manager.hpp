// The engine's record of cancellable tool calls in progress. With a bus, each call's life is
// announced on "agent/{}/tool/events" and cancellations are taken from "agent/{}/tool/cancel".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bus/session.hpp"
#include "bus/subscriber.hpp"
#include "react/engine/concurrent_map.hpp"
#include "react/engine/tool_registry.hpp"

namespace velm::react {

struct ToolCallEvent {
  std::string call_id;
  std::string tool;
  std::string status;  // "started", "completed", "failed" or "cancelled"
  std::uint64_t timestamp_ms = 0;

  // Compact, members in the order call_id, tool, status, timestamp_ms.
  std::string to_json() const;
};

// Milliseconds since 1970; 0 for a clock before then.
std::uint64_t timestamp_ms(std::chrono::system_clock::time_point time);

// The call id a cancel message names: its "call_id" text when it is a JSON object holding
// one, else the whole payload.
std::string cancel_call_id(const std::string& payload);

class ToolRunManager {
 public:
  ToolRunManager() = default;
  // The manager keeps only the bus's session: copies of a bus own its background tasks.
  ToolRunManager(std::string agent_id, std::optional<bus::Session> bus)
      : agent_id_(std::move(agent_id)), bus_(std::move(bus)) {}

  const std::string& agent_id() const noexcept { return agent_id_; }
  const std::optional<bus::Session>& bus() const noexcept { return bus_; }
  std::string events_topic() const { return "agent/" + agent_id_ + "/tool/events"; }
  std::string cancel_topic() const { return "agent/" + agent_id_ + "/tool/cancel"; }

  // Call id -> tool name of the cancellable calls in progress.
  ConcurrentMap<std::string>& running() noexcept { return running_; }

  // Returns at once; a task of its own publishes the event, and its outcome is dropped.
  // Without a bus nothing happens.
  void publish_event(std::string_view call_id, std::string_view tool, std::string_view status) const;

  // Takes the call out of the running ones; when it was there, announces "cancelled" and asks
  // the tool, if still registered, to stop. False when no such call was running.
  bool cancel(std::string_view call_id, const ToolRegistry& tools);

 private:
  std::string agent_id_;
  ConcurrentMap<std::string> running_;
  std::optional<bus::Session> bus_;
};

// One cancellable call in the manager's running ones, from its start to whichever way it ends:
// a call that returns announces "completed" or "failed", one abandoned mid-run (its run was
// cancelled) is cancelled as if from the bus. A call already cancelled announces nothing more.
class RunningToolCall {
 public:
  // Enters the call and announces "started".
  RunningToolCall(std::shared_ptr<ToolRunManager> manager, std::shared_ptr<const ToolRegistry> tools,
                  std::string call_id, std::string tool);
  RunningToolCall(const RunningToolCall&) = delete;
  RunningToolCall& operator=(const RunningToolCall&) = delete;
  ~RunningToolCall();

  // False once a cancellation has taken the call out.
  bool running() const;
  void returned(bool succeeded);

 private:
  std::shared_ptr<ToolRunManager> manager_;
  std::shared_ptr<const ToolRegistry> tools_;
  std::string call_id_;
  bool ended_ = false;
};

// Takes cancellations from the bus for one engine and ends with it.
class CancellationListener {
 public:
  // Subscribes to the manager's cancel topic and starts listening. Nothing when the manager
  // has no bus, or when the subscription fails (reported on standard error).
  static std::unique_ptr<CancellationListener> start(std::shared_ptr<ToolRunManager> manager,
                                                     std::shared_ptr<ToolRegistry> tools);

  explicit CancellationListener(bus::StopSignal stop) : stop_(std::move(stop)) {}
  CancellationListener(const CancellationListener&) = delete;
  CancellationListener& operator=(const CancellationListener&) = delete;
  ~CancellationListener() { stop_.fire(); }

 private:
  bus::StopSignal stop_;
};

}  // namespace velm::react
