// The lines the engine layer logs, as "target level message". The logger starts once per
// process; each test empties the capture first.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "logging/log.hpp"

namespace velm::react::testing {

class LogCapture {
 public:
  LogCapture() {
    static std::ostringstream lines;
    static const bool started = [] {
      auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
      sink->set_pattern("%n %l %v");
      return !log::start(log::Filter{{{"react", log::Level::Trace}}}, {sink}).has_value();
    }();
    EXPECT_TRUE(started);
    lines_ = &lines;
    lines.str("");
  }

  // Lines so far whose target starts with the prefix.
  std::vector<std::string> lines(std::string_view target_prefix = "") const {
    std::vector<std::string> out;
    std::istringstream in(lines_->str());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(target_prefix)) out.push_back(line);
    }
    return out;
  }

 private:
  std::ostringstream* lines_;
};

}  // namespace velm::react::testing
