// Clients of the scripted stdio stub (tests/support/mcp_servers/scripted_stub.py) and a log of
// what it read.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../http/run_async.hpp"
#include "agent/mcp/mcp_client.hpp"

namespace velm::agent::mcp::testing {

// Writes to a server that has gone must fail as errors, not end the test binary.
inline const bool kPipeSignalIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

inline std::shared_ptr<McpClient> stub(const Json& turns, const char* then = "exit") {
  auto client = http::testing::run_async(McpClient::spawn(VELM_PYTHON3, {VELM_MCP_STUB, turns.dump(), then}));
  if (!client) throw std::runtime_error(client.error().display());
  return *client;
}

inline Json reply(const char* line) { return Json{{"send", Json::array({line})}}; }

// A temporary file that the stub appends every line it reads to.
class WireLog {
 public:
  WireLog()
      : path_(std::filesystem::temp_directory_path() /
              ("mcp_wire_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
    std::filesystem::remove(path_);
    ::setenv("MCP_STUB_LOG", path_.c_str(), 1);
  }
  ~WireLog() {
    ::unsetenv("MCP_STUB_LOG");
    std::filesystem::remove(path_);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A FIFO for a stub's "wait" turn: the stub reads nothing until release().
class HoldFifo {
 public:
  HoldFifo()
      : path_(std::filesystem::temp_directory_path() /
              ("mcp_hold_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
    std::filesystem::remove(path_);
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~HoldFifo() {
    // A stub still waiting is let go; with none, nothing waits for the line.
    if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
      [[maybe_unused]] auto written = ::write(fd, "go\n", 3);
      ::close(fd);
    }
    std::filesystem::remove(path_);
  }
  HoldFifo(const HoldFifo&) = delete;
  HoldFifo& operator=(const HoldFifo&) = delete;

  std::string path() const { return path_.string(); }
  void release() const { std::ofstream(path_) << "go\n"; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace velm::agent::mcp::testing
