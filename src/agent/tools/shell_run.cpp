#include "agent/tools/shell_run.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include "common/child_group.hpp"
#include "common/child_launcher.hpp"
#include "common/utf8.hpp"
#include "react/engine/duration_text.hpp"

namespace velm::agent::tools {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// What the shell wrote before it exited is read within this much longer; a child it left
// behind may hold the pipes open for ever.
constexpr std::chrono::milliseconds kDrainAfterExit{250};

struct Stream {
  std::string kept;
  std::size_t dropped = 0;
  error_code failure;
};

struct Supervised {
  Stream out;
  Stream err;
  error_code wait_failure;
  bool exited = false;  // the shell is gone but not yet reaped, so its group id is still ours
  bool timed_out = false;
};

asio::awaitable<void> drain(asio::readable_pipe& pipe, Stream& into, std::size_t cap) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), kNoThrow);
    std::size_t keep = std::min(n, cap - std::min(cap, into.kept.size()));
    into.kept.append(buffer.data(), keep);
    into.dropped += n - keep;
    if (ec) {
      if (ec != asio::error::eof && ec != asio::error::operation_aborted) into.failure = ec;
      co_return;
    }
  }
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kNoThrow);
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;  // not ours to wait for
  return info.si_pid == pid;
}

// Waits for the shell's exit without reaping it: its process id, which is also the group's,
// stays reserved until the group has been killed. The descriptor reports the exit once, as an
// edge that an earlier poll may have taken already, so the state is checked first.
asio::awaitable<void> wait_exited(bp::process& shell, asio::posix::stream_descriptor& exit_watch, Supervised& state) {
  if (!has_exited(shell.id())) {
    auto [ec] = co_await exit_watch.async_wait(asio::posix::descriptor_base::wait_read, kNoThrow);
    if (ec == asio::error::operation_aborted) co_return;
    state.wait_failure = ec;
  }
  state.exited = true;
}

asio::awaitable<void> exit_then_drain(bp::process& shell, asio::posix::stream_descriptor& exit_watch,
                                      Supervised& state) {
  co_await wait_exited(shell, exit_watch, state);
  co_await sleep_for(kDrainAfterExit);
}

asio::awaitable<void> reap(bp::process& shell, Supervised& state) {
  auto [ec, code] = co_await shell.async_wait(kNoThrow);
  if (!state.wait_failure) state.wait_failure = ec;
}

std::string text_of(const Stream& stream) {
  std::string text = utf8::repair(stream.kept);
  if (stream.dropped > 0) text += "\n[output truncated: " + std::to_string(stream.dropped) + " more bytes]";
  return text;
}

// Both pipes read to their end, or the shell gone and a short drain after it; then the shell's
// exit in any case.
asio::awaitable<void> collect(bp::process& shell, asio::posix::stream_descriptor& exit_watch,
                              asio::readable_pipe& out, asio::readable_pipe& err, std::size_t cap, Supervised& state) {
  using namespace asio::experimental::awaitable_operators;
  co_await ((drain(out, state.out, cap) && drain(err, state.err, cap)) || exit_then_drain(shell, exit_watch, state));
  if (!state.exited) co_await wait_exited(shell, exit_watch, state);
}

asio::awaitable<void> supervise(bp::process& shell, ChildGroup& group, asio::posix::stream_descriptor& exit_watch,
                                asio::readable_pipe& out, asio::readable_pipe& err, const ShellLimits& limits,
                                Supervised& state) {
  using namespace asio::experimental::awaitable_operators;
  co_await (collect(shell, exit_watch, out, err, limits.output_cap, state) || sleep_for(limits.time_limit));
  state.timed_out = !state.exited;
  // Whatever the shell left running in its group ends with the call, before the reaping frees
  // the group's id.
  group.end();
  co_await reap(shell, state);
}

template <class... Inits>
bp::process launch(asio::io_context& io, error_code& ec, const std::string& command, Inits&&... inits) {
  return ChildLauncher()(asio::any_io_executor(io.get_executor()), ec, "/bin/sh",
                         std::vector<std::string>{"-c", command}, std::forward<Inits>(inits)..., FreshProcessGroup{},
                         DiesWithParent{});
}

}  // namespace

// Connects a stop request to the running shell for as long as the I/O loop runs. Ending the
// group is safe from any thread: the shell is reaped only after its group has been ended.
class ShellStopScope {
 public:
  ShellStopScope(ShellStop& stop, ChildGroup& group) : stop_(stop) {
    std::lock_guard lock(stop_.mutex_);
    stop_.kill_ = [&group] { group.end(); };
    if (stop_.requested_) stop_.kill_();
  }
  ~ShellStopScope() {
    std::lock_guard lock(stop_.mutex_);
    stop_.kill_ = nullptr;
  }
  ShellStopScope(const ShellStopScope&) = delete;
  ShellStopScope& operator=(const ShellStopScope&) = delete;

 private:
  ShellStop& stop_;
};

void ShellStop::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (kill_) kill_();
}

bool ShellStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

Result<ShellOutput, std::string> run_shell(const std::string& command,
                                           const std::optional<std::filesystem::path>& working_dir,
                                           const ShellLimits& limits, ShellStop& stop) {
  // Killed as soon as it starts, the shell could still run the command first.
  if (stop.requested()) return err(std::string("the command was given up before it started"));
  asio::io_context io(1);
  asio::readable_pipe out_pipe(io), err_pipe(io);
  error_code ec;
  bp::process shell = working_dir ? launch(io, ec, command, bp::process_stdio{nullptr, out_pipe, err_pipe},
                                           bp::process_start_dir(*working_dir))
                                  : launch(io, ec, command, bp::process_stdio{nullptr, out_pipe, err_pipe});
  if (ec) return err(ec.message());
  // Also ended when the program ends normally while the command runs.
  ChildGroup group(shell.id());

  // A descriptor of our own that turns readable at the exit (Boost 1.81 does not hand out its own).
  asio::posix::stream_descriptor exit_watch(io);
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, shell.id(), 0));
  if (exit_fd < 0) {
    ec.assign(errno, boost::system::system_category());
  } else if (exit_watch.assign(exit_fd, ec); ec) {
    ::close(exit_fd);
  }
  if (ec) {
    group.end();  // the shell itself is reaped as its handle goes
    return err(ec.message());
  }
  Supervised state;
  asio::co_spawn(io, supervise(shell, group, exit_watch, out_pipe, err_pipe, limits, state), asio::detached);
  {
    ShellStopScope stoppable(stop, group);
    io.run();
  }

  if (state.timed_out) {
    return err("Command timed out after " + react::duration_text(limits.time_limit) + " and was killed");
  }
  for (const error_code& failure : {state.out.failure, state.err.failure, state.wait_failure}) {
    if (failure) return err(failure.message());
  }
  const int status = shell.native_exit_code();
  const bool exited = WIFEXITED(status);
  const int exit_code = exited ? WEXITSTATUS(status) : -1;
  return ShellOutput{text_of(state.out), text_of(state.err), exit_code, exited && exit_code == 0};
}

}  // namespace velm::agent::tools
