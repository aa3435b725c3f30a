#include "agent/mcp/stdio_transport.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
// Boost 1.81's process headers over std::filesystem miss these includes of their own.
#include <boost/optional.hpp>
#include <boost/type_traits.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <fmt/format.h>

namespace velm::agent::mcp {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

constexpr std::size_t kInitialBuffer = 8192;
constexpr std::size_t kReadChunk = 64 * 1024;

// The launcher tells its execution context about the fork, which is safe only for a context
// that no other thread uses at that moment; the runtime's never qualifies. Children are
// therefore launched one at a time against a context of their own that never runs.
struct Launcher {
  std::mutex mutex;
  asio::io_context context;
};

Launcher& launcher() {
  static Launcher* const shared = new Launcher;  // never destroyed, like the runtime
  return *shared;
}

}  // namespace

// The pipes come before the child, so the child is killed (and reaped) before they close.
struct StdioTransport::Pipes {
  asio::writable_pipe in;
  asio::readable_pipe out;
  bp::basic_process<asio::io_context::executor_type> child;
};

StdioTransport::StdioTransport(std::unique_ptr<Pipes> pipes)
    : pipes_(std::move(pipes)), buffer_(new char[kInitialBuffer]), capacity_(kInitialBuffer) {}

StdioTransport::~StdioTransport() = default;

Result<std::unique_ptr<StdioTransport>, TransportError> StdioTransport::start(const std::string& command,
                                                                              const std::vector<std::string>& args,
                                                                              asio::any_io_executor executor) {
  std::filesystem::path program = command;
  if (command.find('/') == std::string::npos) program = bp::environment::find_executable(command);
  if (program.empty()) {
    return err(TransportError{TransportError::Process{
        fmt::format("{}: {}", command, std::make_error_code(std::errc::no_such_file_or_directory).message())}});
  }
  asio::writable_pipe in(executor);
  asio::readable_pipe out(executor);
  boost::system::error_code ec;
  Launcher& shared = launcher();
  std::unique_lock lock(shared.mutex);
  auto child = bp::default_process_launcher()(shared.context.get_executor(), ec, program, args,
                                              bp::process_stdio{in, out, {}});
  lock.unlock();
  if (ec) return err(TransportError{TransportError::Process{fmt::format("{}: {}", command, ec.message())}});
  if (!in.is_open()) return err(TransportError{TransportError::NoStdin{}});
  if (!out.is_open()) return err(TransportError{TransportError::NoStdout{}});
  auto pipes = std::make_unique<Pipes>(Pipes{std::move(in), std::move(out), std::move(child)});
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(pipes)));
}

asio::awaitable<Result<void, TransportError>> StdioTransport::send(std::string_view message) {
  static constexpr char kNewline = '\n';
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(message.data(), message.size()),
                                                 asio::buffer(&kNewline, 1)};
  auto [ec, written] = co_await asio::async_write(pipes_->in, pieces, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Nobody reads the other end any more, unless the caller gave up on the write.
    if (ec != asio::error::operation_aborted) closed_.store(true);
    co_return err(TransportError::io(ec.message()));
  }
  co_return Result<void, TransportError>{};
}

std::string_view StdioTransport::take_line(std::size_t newline) {
  std::size_t length = newline - begin_;
  const char* start = buffer_.get() + begin_;
  begin_ = newline + 1;
  scanned_ = 0;
  if (length > 0 && start[length - 1] == '\r') --length;
  return {start, length};
}

void StdioTransport::make_room() {
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  if (capacity_ - end_ >= kReadChunk / 4) return;
  std::size_t capacity = capacity_ * 2;
  while (capacity - end_ < kReadChunk) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  std::memcpy(bigger.get(), buffer_.get(), end_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

asio::awaitable<Result<std::string_view, TransportError>> StdioTransport::next_line() {
  for (;;) {
    const char* from = buffer_.get() + begin_ + scanned_;
    const auto* found = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_ - scanned_));
    if (found) {
      const std::size_t newline = static_cast<std::size_t>(found - buffer_.get());
      const std::size_t length = newline + 1 - begin_;
      if (skipping_) {
        skipping_ = false;
        take_line(newline);
        continue;
      }
      if (length > kMaxLineBytes) {
        take_line(newline);
        co_return err(TransportError::io(fmt::format("Line too large: {} bytes (max 16MB)", length)));
      }
      co_return take_line(newline);
    }
    const std::size_t pending = end_ - begin_;
    if (skipping_) {
      begin_ = end_ = scanned_ = 0;
    } else if (pending > kMaxLineBytes) {
      // The cap holds while reading: the rest of this line is dropped as it comes.
      begin_ = end_ = scanned_ = 0;
      skipping_ = true;
      co_return err(TransportError::io(fmt::format("Line too large: {} bytes (max 16MB)", pending)));
    } else {
      scanned_ = pending;
    }
    if (closed_.load()) co_return err(TransportError::closed_output());
    if (begin_ == end_) begin_ = end_ = 0;
    make_room();
    auto [ec, n] = co_await pipes_->out.async_read_some(asio::buffer(buffer_.get() + end_, capacity_ - end_),
                                                        asio::as_tuple(asio::use_awaitable));
    end_ += n;
    if (ec == asio::error::eof) {
      closed_.store(true);
      if (end_ > begin_ && !skipping_) {
        // The last line of the output need not end with a line end.
        const char* start = buffer_.get() + begin_;
        const std::size_t length = end_ - begin_;
        begin_ = end_ = scanned_ = 0;
        co_return std::string_view(start, length);
      }
      co_return err(TransportError::closed_output());
    }
    if (ec) {
      if (ec != asio::error::operation_aborted) closed_.store(true);  // a cancelled read leaves the pipe as it was
      co_return err(TransportError::io(ec.message()));
    }
  }
}

}  // namespace velm::agent::mcp
