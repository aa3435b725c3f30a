#include "agent/tools/shell_run.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include "common/utf8.hpp"
#include "react/engine/duration_text.hpp"

namespace velm::agent::tools {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// In the child, before the shell starts: a process group of its own, and the signal state a
// fresh program expects (the host, Python for one, ignores SIGPIPE).
struct FreshProcessGroup {
  error_code on_exec_setup(bp::posix::default_launcher&, const bp::filesystem::path&, const char* const*) {
    if (::setpgid(0, 0) != 0) return error_code(errno, boost::system::system_category());
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return {};
  }
};

struct Stream {
  std::string kept;
  std::size_t dropped = 0;
  error_code failure;
};

struct Supervised {
  Stream out;
  Stream err;
  error_code wait_failure;
  bool reaped = false;  // from then on the group id may name someone else's group
  bool timed_out = false;
};

void kill_group(bp::process& shell, const Supervised& state) {
  if (!state.reaped) ::kill(-shell.id(), SIGKILL);  // the shell and everything it started
}

asio::awaitable<void> drain(asio::readable_pipe& pipe, Stream& into, std::size_t cap) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), kNoThrow);
    std::size_t keep = std::min(n, cap - std::min(cap, into.kept.size()));
    into.kept.append(buffer.data(), keep);
    into.dropped += n - keep;
    if (ec) {
      if (ec != asio::error::eof) into.failure = ec;
      co_return;
    }
  }
}

asio::awaitable<void> wait_exit(bp::process& shell, Supervised& state) {
  auto [ec, code] = co_await shell.async_wait(kNoThrow);
  state.wait_failure = ec;
  state.reaped = !ec;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kNoThrow);
}

std::string text_of(const Stream& stream) {
  std::string text = utf8::repair(stream.kept);
  if (stream.dropped > 0) text += "\n[output truncated: " + std::to_string(stream.dropped) + " more bytes]";
  return text;
}

asio::awaitable<void> supervise(bp::process& shell, asio::readable_pipe& out, asio::readable_pipe& err,
                                const ShellLimits& limits, Supervised& state) {
  using namespace asio::experimental::awaitable_operators;
  auto finished = co_await ((drain(out, state.out, limits.output_cap) && drain(err, state.err, limits.output_cap) &&
                             wait_exit(shell, state)) ||
                            sleep_for(limits.time_limit));
  if (finished.index() == 0) co_return;
  state.timed_out = true;
  kill_group(shell, state);
  co_await wait_exit(shell, state);
}

template <class... Inits>
bp::process launch(asio::io_context& io, error_code& ec, const std::string& command, Inits&&... inits) {
  return bp::default_process_launcher()(asio::any_io_executor(io.get_executor()), ec, "/bin/sh",
                                        std::vector<std::string>{"-c", command}, std::forward<Inits>(inits)...,
                                        FreshProcessGroup{});
}

}  // namespace

// Connects a stop request to the running shell for as long as the I/O loop runs; the kill is
// posted into the loop, so it never races with the shell's reaping.
class ShellStopScope {
 public:
  ShellStopScope(ShellStop& stop, asio::io_context& io, bp::process& shell, const Supervised& state) : stop_(stop) {
    std::lock_guard lock(stop_.mutex_);
    stop_.kill_ = [&io, &shell, &state] { asio::post(io, [&shell, &state] { kill_group(shell, state); }); };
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

Result<ShellOutput, std::string> run_shell(const std::string& command,
                                           const std::optional<std::filesystem::path>& working_dir,
                                           const ShellLimits& limits, ShellStop& stop) {
  asio::io_context io(1);
  asio::readable_pipe out_pipe(io), err_pipe(io);
  error_code ec;
  bp::process shell = working_dir ? launch(io, ec, command, bp::process_stdio{nullptr, out_pipe, err_pipe},
                                           bp::process_start_dir(*working_dir))
                                  : launch(io, ec, command, bp::process_stdio{nullptr, out_pipe, err_pipe});
  if (ec) return err(ec.message());

  Supervised state;
  asio::co_spawn(io, supervise(shell, out_pipe, err_pipe, limits, state), asio::detached);
  {
    ShellStopScope stoppable(stop, io, shell, state);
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
