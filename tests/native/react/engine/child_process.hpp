// A child process talked to by lines over its standard input and output.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velm::react::testing {

// Owns one child and both pipe ends the parent keeps; copying is deleted so only one destructor
// closes them and reaps the child.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The child reads to_child and writes from_child. It then closes every original pipe end so
      // that closing in_ in the parent gives it end of input.
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      // execvp searches PATH. If it fails, _exit(127) ends the child without running the parent's
      // copied exit handlers or flushing its stdio buffers.
      execvp(args[0], args.data());
      _exit(127);
    }
    // The parent closes the child's ends so that read on out_ returns 0 once the child exits.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Closes its input, waits a little for it to end, and ends it otherwise.
  ~ChildProcess() {
    close(in_);
    bool ended = false;
    // Up to 100 checks 50 ms apart, about 5 s in all, before SIGKILL; poll with no descriptors
    // serves as the sleep.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) poll(nullptr, 0, 50);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    // A short write throws; partial writes are not retried.
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write failed");
  }

  // The next line, or nothing when none came within the wait or the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // A line already buffered is returned before reading again, and bytes after its newline stay
      // for the next call.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      // The time left is recomputed on each pass, so repeated partial reads together stay within
      // wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      // 0 means the child closed its output; an unfinished line left in buffer_ is not returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_;
  int in_;
  int out_;
  std::string buffer_;
};

}  // namespace velm::react::testing
