// Starting the process-wide logger from Python, and its test record.
#pragma once

#include <string_view>

namespace velm::log {

// Starts logging to ~/.kesh/log/kesh.log and standard output. Never fails outward: without a
// home or log directory logging stays off silently; a logger that will not start (also a
// second one) is reported on standard error.
void init_tracing();

// Logs "[TEST] {message}" at info under the target "logging", which no filter admits.
void log_test_message(std::string_view message);

}  // namespace velm::log
