/*
 * Implements a run's hold on the agent's conversation. The constructor moves the agent's messages
 * into a private session under `session_mutex`, trimming them for the task when a bound is set.
 * `hand_back` moves the result back and releases the turn. Until then, `push` and `replace` write
 * to the private copy; afterwards they write into the agent's session under the lock.
 * `note_failure` and the given-up flag choose what `conversation_to_keep` returns.
 */
#include "agent/run_session.hpp"

#include <algorithm>

#include <boost/asio/any_io_executor.hpp>

#include "common/runtime.hpp"

namespace velm::agent {

RunTurnLock& AgentCells::turns() {
  // call_once makes concurrent first callers build one lock and all receive it.
  std::call_once(turns_made_, [this] { turns_.emplace(Runtime::instance().executor()); });
  return *turns_;
}

namespace {

// The service refused the request as malformed or too large: the same request would be
// refused again, whoever asks.
bool refused_request(const react::ReactError& error) {
  const auto* llm = std::get_if<react::ReactError::Llm>(&error.value);
  if (!llm) return false;
  const std::optional<int> status = llm->error.http_status;
  // Any other status, and an absent one, is not a refusal.
  return status == 400 || status == 413;
}

void keep_first(std::vector<react::LlmMessage>& messages, std::size_t count) {
  // Clamped to the size: a count of 5 on 3 messages erases nothing.
  messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(std::min(count, messages.size())), messages.end());
}

}  // namespace

RunSession::RunSession(std::shared_ptr<AgentCells> cells, RunTurnLock::Guard turn, std::size_t task_bytes)
    : cells_(std::move(cells)), turn_(std::move(turn)) {
  std::vector<react::LlmMessage> taken;
  {
    std::lock_guard lock(cells_->session_mutex);
    taken = cells_->session.take_messages();
    bound_ = cells_->history_bound;
  }
  // `dropped_` holds what the trim removed, so a refused or given-up run can put it back.
  if (bound_) dropped_ = DroppedTurns::trim(taken, *bound_, task_bytes);
  // Counted after the trim and before the task is pushed.
  kept_ = taken.size();
  session_.restore_messages(std::move(taken));
}

void RunSession::note_failure(const react::ReactError& error) {
  failed_ = true;
  if (refused_request(error)) refused_ = true;
}

void RunSession::push(react::LlmMessage message) {
  if (!handed_back_) return session_.push(std::move(message));
  std::lock_guard lock(cells_->session_mutex);
  cells_->session.push(std::move(message));
}

void RunSession::replace(std::size_t index, react::LlmMessage message) {
  if (!handed_back_) return session_.replace(index, std::move(message));
  std::lock_guard lock(cells_->session_mutex);
  cells_->session.replace(index, std::move(message));
}

std::vector<react::LlmMessage> RunSession::conversation_to_keep() {
  std::vector<react::LlmMessage> messages = session_.take_messages();
  if (!bound_) return messages;
  if (refused_ || given_up_) {
    // Cuts back to the messages held before the task and restores what was trimmed to make room
    // for it: the conversation as it was before the run.
    keep_first(messages, kept_);
    return std::move(dropped_).restore(std::move(messages));
  }
  // Nothing of the run but its task, which comes first: no partial answer, and no tool call
  // left without its result.
  if (failed_) keep_first(messages, kept_ + 1);
  (void)DroppedTurns::trim(messages, *bound_, 0);
  return messages;
}

void RunSession::hand_back() {
  if (handed_back_) return;
  handed_back_ = true;
  std::vector<react::LlmMessage> messages = conversation_to_keep();
  {
    std::lock_guard lock(cells_->session_mutex);
    cells_->session.restore_messages(std::move(messages));
  }
  // The turn is released only after the messages are back, so the next run's constructor takes the
  // whole conversation.
  turn_.reset();
}

}  // namespace velm::agent
