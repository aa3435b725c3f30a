#include "agent/run_session.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "common/runtime.hpp"

namespace velm::agent {

RunTurnLock& AgentCells::turns() {
  std::call_once(turns_made_, [this] { turns_.emplace(Runtime::instance().executor()); });
  return *turns_;
}

RunSession::RunSession(std::shared_ptr<AgentCells> cells, RunTurnLock::Guard turn)
    : cells_(std::move(cells)), turn_(std::move(turn)) {
  std::vector<react::LlmMessage> taken;
  {
    std::lock_guard lock(cells_->session_mutex);
    taken = cells_->session.take_messages();
  }
  session_.restore_messages(std::move(taken));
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

void RunSession::hand_back() {
  if (handed_back_) return;
  handed_back_ = true;
  std::vector<react::LlmMessage> messages = session_.take_messages();
  {
    std::lock_guard lock(cells_->session_mutex);
    cells_->session.restore_messages(std::move(messages));
  }
  turn_.reset();
}

}  // namespace velm::agent
