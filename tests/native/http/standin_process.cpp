#include "standin_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velm::http::testing {
namespace {

using namespace std::chrono_literals;

// Copies the current environment but drops any PYTHONPATH and appends VELM_STANDIN_PYTHONPATH in
// its place, so the child gets only the build's value.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env.emplace_back(*e);
  env.emplace_back("PYTHONPATH=" VELM_STANDIN_PYTHONPATH);
  return env;
}

// The pointers point into the strings, so those strings must outlive the posix_spawn call. The
// trailing null ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

StandInProcess::StandInProcess() {
  int in[2], out[2];
  // O_CLOEXEC keeps the pipe ends out of the child. The dup2 actions still hand the child its own
  // ends as stdin and stdout, because dup2 clears the flag on the copy.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {VELM_PYTHON3, "-m", "llm_standin"};
  auto env = child_environment();
  const int rc = posix_spawn(&pid_, VELM_PYTHON3, &actions, nullptr, pointers(args).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so reading from_child_ sees end of file once the child
  // exits, and the child sees end of input once to_child_ is closed.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (rc != 0) throw std::runtime_error(std::string("cannot start the stand-in: ") + std::strerror(rc));
  // The greeting line must arrive within 30 seconds, or construction throws.
  const Json hello = Json::parse(read_line(30s));
  http_port_ = hello.at("http_port").get<int>();
  https_port_ = hello.at("https_port").get<int>();
  proxy_port_ = hello.at("proxy_port").get<int>();
  ca_file_ = hello.at("ca_file").get<std::string>();
}

StandInProcess::~StandInProcess() {
  close(to_child_);  // the stand-in ends when its input closes
  // Polls up to 100 times, 50 ms apart, which is about five seconds, before sending SIGKILL. The
  // blocking waitpid then reaps the child.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      close(from_child_);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  close(from_child_);
}

std::string StandInProcess::http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_) + "/v1"; }
std::string StandInProcess::https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_) + "/v1"; }
std::string StandInProcess::proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

std::string StandInProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{from_child_, POLLIN, 0};
    // Throws when the deadline has passed, or when poll times out or fails. The remaining time is
    // worked out again on each pass, so a run of short reads cannot stretch the total wait.
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the stand-in did not answer in time");
    char buffer[65536];
    const ssize_t n = read(from_child_, buffer, sizeof buffer);
    // Zero bytes means the child closed its output.
    if (n <= 0) throw std::runtime_error("the stand-in has exited");
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

Json StandInProcess::command(const Json& command) {
  const std::string line = command.dump() + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("cannot write to the stand-in");
  // Waiting commands carry their own bound; allow for it.
  const double waits = command.value("timeout", 0.0);
  Json answer = Json::parse(read_line(std::chrono::milliseconds(static_cast<long>((waits + 30) * 1000))));
  if (answer.contains("error")) throw std::runtime_error("the stand-in refused a command: " + answer["error"].get<std::string>());
  return answer;
}

bool StandInProcess::wait_for_requests(int count, double timeout_s) {
  return command({{"op", "wait_requests"}, {"count", count}, {"timeout", timeout_s}})["ok"].get<bool>();
}

bool StandInProcess::wait_for_outcome(const std::string& outcome, int count, double timeout_s) {
  return command({{"op", "wait_outcome"}, {"outcome", outcome}, {"count", count}, {"timeout", timeout_s}})["ok"].get<bool>();
}

}  // namespace velm::http::testing
