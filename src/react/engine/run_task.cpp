/*
 * Appends the run's task as a user message and remembers its index. Later, that message is
 * replaced whenever the request's input has changed.
 */
#include "react/engine/run_task.hpp"

namespace velm::react {

RunTask RunTask::push(ReactSession& session, Content input) {
  const std::size_t index = session.messages().size();
  session.push({LlmMessage::User{input}});
  return RunTask(index, std::move(input));
}

void RunTask::follow(ReactSession& session, const Content& input) {
  // Nothing happens when the input is unchanged or the session no longer reaches the index.
  if (input == content_ || index_ >= session.messages().size()) return;
  content_ = input;
  session.replace(index_, {LlmMessage::User{input}});
}

}  // namespace velm::react
