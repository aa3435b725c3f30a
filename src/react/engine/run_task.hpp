// The user message a run pushes for its task. A plugin may rewrite the request's input before
// an LLM call, but the model reads the conversation from the session, so the message there
// follows the rewrite.
#pragma once

#include <cstddef>

#include "react/content.hpp"
#include "react/engine/react_session.hpp"

namespace velm::react {

class RunTask {
 public:
  // Appends the task to the session.
  static RunTask push(ReactSession& session, Content input);

  // Gives the task message the request's input when it differs from what the message holds.
  void follow(ReactSession& session, const Content& input);

 private:
  RunTask(std::size_t index, Content content) : index_(index), content_(std::move(content)) {}

  std::size_t index_;  // the message's place in the session
  Content content_;
};

}  // namespace velm::react
