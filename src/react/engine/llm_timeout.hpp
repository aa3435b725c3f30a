// The time-out of one LLM call. One that passed while the call still waited for the rate
// limiter says so: that run sent no request, so the service was not slow.
#pragma once

#include "react/engine/resilience.hpp"
#include "react/error.hpp"

namespace velm::react {

// "LLM prediction timed out", and with `waited_on`, " (the run waited for the rate limit: 40
// LLM calls per 60s)" after it.
ReactError llm_timeout(const ReActResilience* waited_on = nullptr);

}  // namespace velm::react
