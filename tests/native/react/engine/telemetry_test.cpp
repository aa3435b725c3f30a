/*
 * Checks the log lines Telemetry writes: a default-built Telemetry logs tool calls and final
 * answers as debug lines under react::telemetry, and one built with false logs nothing at all.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "react/engine/telemetry.hpp"

namespace velm::react::testing {
namespace {

TEST(Telemetry, LinesForToolCallsAndAnswers) {
  LogCapture log;
  const Json input{{"__call_id__", "c1"}, {"q", "x"}};
  const Json output("ok");
  const Telemetry on;
  on.emit({TelemetryEvent::ToolIo{"search", input, output}});
  // An empty answer still yields a line, which ends in the space after the colon.
  on.emit({TelemetryEvent::FinalAnswer{""}});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(react::telemetry debug Tool: search input={"__call_id__":"c1","q":"x"} output="ok")",
                             "react::telemetry debug Final answer: ",
                         }));
}

TEST(Telemetry, SwitchedOffWritesNothingEvenAtTrace) {
  LogCapture log;
  const Telemetry off{false};
  off.emit({TelemetryEvent::FinalAnswer{"42"}});
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velm::react::testing
