// Starts child processes for Boost.Process, taking the same initialisers as its own launcher,
// but with only async-signal-safe calls between fork and exec. Boost's launcher tells its
// execution context about the fork, and in the child that allocates; in a threaded program a
// lock another thread held at the fork (the allocator's, say) is never released there, so the
// child would hang before its exec, and its parent with it, waiting for the exec's outcome.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include <boost/process/v2/posix/default_launcher.hpp>

namespace velm {

// In the child, before its program starts: it is killed when the thread that started it ends,
// so it cannot outlive the program (a worker of the shared runtime lives as long as the program,
// a thread that waits for its child as long as the child). Only the child itself: what it
// starts stays unless its group is ended.
// The program may have ended before the request was made; then the child leaves at once.
struct DiesWithParent {
  pid_t parent = ::getpid();

  boost::system::error_code on_exec_setup(boost::process::v2::posix::default_launcher&,
                                          const boost::process::v2::filesystem::path&, const char* const*) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return {errno, boost::system::system_category()};
    if (::getppid() != parent) ::_exit(127);
    return {};
  }
};

// In the child, before its program starts: a process group of its own, so that the child and
// everything it starts can be ended together, and the signal state a fresh program expects (the
// host, Python for one, ignores SIGPIPE).
struct FreshProcessGroup {
  boost::system::error_code on_exec_setup(boost::process::v2::posix::default_launcher&,
                                          const boost::process::v2::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) != 0) return {errno, boost::system::system_category()};
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return {};
  }
};

class ChildLauncher : public boost::process::v2::posix::default_launcher {
 public:
  template <class Executor, class Args, class... Inits>
  boost::process::v2::basic_process<Executor> operator()(Executor exec, boost::system::error_code& ec,
                                                         const boost::process::v2::filesystem::path& executable,
                                                         Args&& args, Inits&&... inits) {
    namespace hooks = boost::process::v2::posix::detail;
    using Process = boost::process::v2::basic_process<Executor>;
    const char* const* argv = build_argv_(executable, std::forward<Args>(args));
    int report[2];  // a successful exec closes it; else the child writes its errno into it
    if (::pipe2(report, O_CLOEXEC) != 0) {
      ec.assign(errno, boost::system::system_category());
      return Process(exec);
    }
    ec = hooks::on_setup(*this, executable, argv, inits...);
    if (!ec) {
      fd_whitelist.push_back(report[1]);
      std::sort(fd_whitelist.begin(), fd_whitelist.end());
      pid = ::fork();
      if (pid == 0) exec_child(executable, argv, report, inits...);
      if (pid == -1) {
        ec.assign(errno, boost::system::system_category());
        hooks::on_fork_error(*this, executable, argv, ec, inits...);
      }
    }
    ::close(report[1]);
    if (!ec) ec = exec_outcome(report[0]);
    ::close(report[0]);
    if (ec) {
      if (pid > 0) ::waitpid(pid, nullptr, 0);  // it leaves at once
      hooks::on_error(*this, executable, argv, ec, inits...);
      return Process(exec);
    }
    Process process(exec, pid);
    hooks::on_success(*this, executable, argv, ec, inits...);
    return process;
  }

 private:
  template <class... Inits>
  [[noreturn]] void exec_child(const boost::process::v2::filesystem::path& executable, const char* const* argv,
                               const int (&report)[2], Inits&... inits) {
    ::close(report[0]);
    boost::system::error_code ec = boost::process::v2::posix::detail::on_exec_setup(*this, executable, argv, inits...);
    int code = ec ? ec.value() : close_all_but(fd_whitelist);
    if (code == 0) {
      ::execve(executable.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
      code = errno;
    }
    [[maybe_unused]] auto written = ::write(report[1], &code, sizeof code);
    ::_exit(127);  // no exit handlers: they belong to the parent
  }

  // Closes every descriptor missing from `keep`, which is sorted. Returns an errno, or 0.
  static int close_all_but(const std::vector<int>& keep) {
    unsigned first = 0;
    for (int fd : keep) {
      const auto kept = static_cast<unsigned>(fd);
      if (kept > first && ::close_range(first, kept - 1, 0) != 0) return errno;
      first = std::max(first, kept + 1);
    }
    return ::close_range(first, ~0U, 0) != 0 ? errno : 0;
  }

  // The child's errno if its exec failed, nothing if the exec closed the pipe.
  static boost::system::error_code exec_outcome(int pipe_end) {
    int code = 0;
    ssize_t count;
    while ((count = ::read(pipe_end, &code, sizeof code)) == -1 && errno == EINTR) {
    }
    if (count == -1) return {errno, boost::system::system_category()};
    if (count == 0) return {};
    return {code, boost::system::system_category()};
  }
};

}  // namespace velm
