// The stand-in LLM service as a child process (python3 -m llm_standin), driven by one JSON
// command per line on its standard input.
#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

#include "common/json.hpp"

namespace velm::http::testing {

class StandInProcess {
 public:
  StandInProcess();
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  std::string http_base() const;   // "http://127.0.0.1:{port}/v1"
  std::string https_base() const;
  std::string proxy_url() const;
  const std::string& ca_file() const { return ca_file_; }
  int http_port() const { return http_port_; }

  // Sends a command and returns its answer; fails the test on a refused command.
  Json command(const Json& command);

  void script(const Json& replies) { command({{"op", "script"}, {"replies", replies}}); }
  void release(const std::string& name) { command({{"op", "release"}, {"name", name}}); }
  void reset() { command({{"op", "reset"}}); }
  Json requests() { return command({{"op", "requests"}})["requests"]; }
  Json proxy_log() { return command({{"op", "proxy_log"}})["entries"]; }
  bool wait_for_requests(int count, double timeout_s = 10);
  bool wait_for_outcome(const std::string& outcome, int count = 1, double timeout_s = 10);

 private:
  std::string read_line(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  int http_port_ = 0, https_port_ = 0, proxy_port_ = 0;
  std::string ca_file_;
};

}  // namespace velm::http::testing
