#include "agent/mcp/stdio_transport.hpp"

#include <poll.h>

#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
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

#include "common/child_group.hpp"
#include "common/child_launcher.hpp"

namespace velm::agent::mcp {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

constexpr std::size_t kInitialBuffer = 8192;
constexpr std::size_t kReadChunk = 64 * 1024;

// Child handles live on a context that never runs: the transport only kills and reaps its child
// when it closes, which needs no I/O loop.
asio::io_context& child_context() {
  static auto* const context = new asio::io_context;  // never destroyed, like the runtime
  return *context;
}

}  // namespace

// Hears once how the writing of its line ended.
struct StdioTransport::LineDone : asio::experimental::concurrent_channel<void(boost::system::error_code)> {
  explicit LineDone(const asio::any_io_executor& executor) : basic_concurrent_channel(executor, 1) {}
};

// The lines waiting to go out, the first one being written, and the pipe they go into. The
// write in flight holds it, so a line keeps going out after its sender stopped waiting and
// after the transport has gone. The pipe runs on a strand: a write's steps and its closing
// never overlap.
struct StdioTransport::Outbox {
  using Clock = std::chrono::steady_clock;
  struct Line {
    std::string bytes;  // the message and its line end
    std::shared_ptr<LineDone> done;  // none when nobody waits for the line
    std::size_t written = 0;
    bool given_up = false;  // its sender stopped waiting before it was written
  };

  explicit Outbox(asio::writable_pipe pipe) : in(std::move(pipe)), fd(in.native_handle()) {}

  // Gives up the line that reports to done as it goes, unless that line has been written:
  // however its sender's wait ends, a cancel thrown at it included.
  struct Waiting {
    std::shared_ptr<Outbox> box;
    const LineDone& done;
    ~Waiting() {
      std::lock_guard lock(box->mutex);
      for (Line& line : box->lines) {
        if (line.done.get() != &done) continue;
        line.given_up = true;
        ++box->given_up;
        return;
      }
    }
  };

  // True when the pipe takes no more bytes now: the server is not reading them.
  bool pipe_full() const {
    pollfd probe{fd, POLLOUT, 0};
    return ::poll(&probe, 1, 0) == 0;
  }

  asio::writable_pipe in;
  const int fd;  // the pipe's, for probes from any thread; closed only after the transport has gone
  std::mutex mutex;  // guards the five below
  std::deque<Line> lines;
  std::size_t waiting_bytes = 0;  // of all the lines
  std::size_t given_up = 0;       // lines whose senders stopped waiting
  Clock::time_point last_taken;   // when the pipe last took bytes, or lines began to wait
  boost::system::error_code failed;  // once a write fails, every later line fails alike
  std::atomic<bool> broken{false};   // a write failed: nobody reads the other end any more
};

// The pipes come before the child, so the child is killed (and reaped) before they close; the
// group comes after it, so everything in it is killed before the child is reaped.
struct StdioTransport::Pipes {
  asio::readable_pipe out;
  bp::basic_process<asio::io_context::executor_type> child;
  ChildGroup group;
};

StdioTransport::StdioTransport(std::shared_ptr<Outbox> outbox, std::unique_ptr<Pipes> pipes)
    : outbox_(std::move(outbox)), pipes_(std::move(pipes)), buffer_(new char[kInitialBuffer]), capacity_(kInitialBuffer) {}

StdioTransport::~StdioTransport() {
  pipes_.reset();
  // A write still in flight ends here, even with the child's input held open elsewhere.
  asio::post(outbox_->in.get_executor(), [box = outbox_] { box->in.close(); });
}

void StdioTransport::kill_child() {
  end_group();
  // The moved-from handle knows no process any more; the one here kills and reaps it.
  [[maybe_unused]] const auto ending = std::move(pipes_->child);
}

void StdioTransport::end_group() { pipes_->group.end(); }

void StdioTransport::stop_reading() {
  boost::system::error_code ignored;
  pipes_->out.close(ignored);
}

bool StdioTransport::closed() const { return closed_.load() || outbox_->broken.load(); }

namespace {

TransportError not_reading(std::size_t waiting) {
  return TransportError::io(fmt::format("the server is not reading its input: {} bytes wait to be written", waiting));
}

}  // namespace

std::size_t StdioTransport::waiting_bytes() const {
  std::lock_guard lock(outbox_->mutex);
  return outbox_->waiting_bytes;
}

std::optional<TransportError> StdioTransport::stalled() const {
  std::lock_guard lock(outbox_->mutex);
  // A line given up while the pipe still has room, or takes bytes now and then, is only behind
  // the ones before it.
  if (outbox_->given_up == 0 || Outbox::Clock::now() - outbox_->last_taken < kNotReadingAfter ||
      !outbox_->pipe_full()) {
    return std::nullopt;
  }
  return not_reading(outbox_->waiting_bytes);
}

Result<std::unique_ptr<StdioTransport>, TransportError> StdioTransport::start(const std::string& command,
                                                                              const std::vector<std::string>& args,
                                                                              asio::any_io_executor executor) {
  std::filesystem::path program = command;
  if (command.find('/') == std::string::npos) program = bp::environment::find_executable(command);
  if (program.empty()) {
    return err(TransportError{TransportError::Process{
        fmt::format("{}: {}", command, std::make_error_code(std::errc::no_such_file_or_directory).message())}});
  }
  asio::writable_pipe in(asio::make_strand(executor));
  asio::readable_pipe out(executor);
  boost::system::error_code ec;
  auto child = ChildLauncher()(child_context().get_executor(), ec, program, args, bp::process_stdio{in, out, {}},
                               FreshProcessGroup{}, DiesWithParent{});
  if (ec) return err(TransportError{TransportError::Process{fmt::format("{}: {}", command, ec.message())}});
  if (!in.is_open()) return err(TransportError{TransportError::NoStdin{}});
  if (!out.is_open()) return err(TransportError{TransportError::NoStdout{}});
  auto outbox = std::make_shared<Outbox>(std::move(in));
  const pid_t leader = child.id();
  auto pipes = std::unique_ptr<Pipes>(new Pipes{std::move(out), std::move(child), ChildGroup(leader)});
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(outbox), std::move(pipes)));
}

void StdioTransport::write_first(std::shared_ptr<Outbox> box) {
  Outbox& outbox = *box;
  auto written = [box = std::move(box)](boost::system::error_code ec, std::size_t count) {
    std::vector<Outbox::Line> finished;
    {
      std::lock_guard lock(box->mutex);
      Outbox::Line& line = box->lines.front();
      if (count > 0) box->last_taken = Outbox::Clock::now();
      line.written += count;
      if (!ec && line.written < line.bytes.size()) {
        write_first(box);
        return;
      }
      finished.push_back(std::move(line));
      box->lines.pop_front();
      box->waiting_bytes -= finished.front().bytes.size();
      if (finished.front().given_up) --box->given_up;
      if (ec) {
        box->failed = ec;
        box->broken.store(ec != asio::error::operation_aborted);
        std::move(box->lines.begin(), box->lines.end(), std::back_inserter(finished));
        box->lines.clear();
        box->waiting_bytes = box->given_up = 0;
      } else if (!box->lines.empty()) {
        write_first(box);
      }
    }
    for (auto& line : finished) {
      if (line.done) line.done->try_send(ec);
    }
  };
  // The line stays where it is while others are queued behind it; each step's bytes taken
  // tell that the server still reads.
  const Outbox::Line& line = outbox.lines.front();
  outbox.in.async_write_some(asio::buffer(line.bytes.data() + line.written, line.bytes.size() - line.written),
                             std::move(written));
}

Result<void, TransportError> StdioTransport::queue(std::string_view message, std::shared_ptr<LineDone> done) {
  std::string bytes;
  bytes.reserve(message.size() + 1);
  bytes.append(message);
  bytes.push_back('\n');
  std::lock_guard lock(outbox_->mutex);
  if (outbox_->failed) return err(TransportError::io(outbox_->failed.message()));
  if (!outbox_->lines.empty() && outbox_->waiting_bytes + bytes.size() > kMaxWaitingBytes) {
    return err(TransportError::io(fmt::format("outbox full: {} bytes wait to be written to the server (max {} MiB)",
                                              outbox_->waiting_bytes, kMaxWaitingBytes >> 20)));
  }
  outbox_->waiting_bytes += bytes.size();
  outbox_->lines.push_back(Outbox::Line{std::move(bytes), std::move(done)});
  if (outbox_->lines.size() == 1) {
    outbox_->last_taken = Outbox::Clock::now();
    write_first(outbox_);
  }
  return {};
}

Result<void, TransportError> StdioTransport::post(std::string_view message) { return queue(message, nullptr); }

asio::awaitable<Result<void, TransportError>> StdioTransport::send(std::string_view message) {
  auto done = std::make_shared<LineDone>(co_await asio::this_coro::executor);
  if (auto queued = queue(message, done); !queued) co_return queued;
  // Only the wait can be cancelled; the line goes out whole all the same.
  boost::system::error_code ec;
  {
    const Outbox::Waiting waiting{outbox_, *done};
    std::tie(ec) = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  if (!ec) co_return Result<void, TransportError>{};
  if (auto stall = stalled()) co_return err(std::move(*stall));
  co_return err(TransportError::io(ec.message()));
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
