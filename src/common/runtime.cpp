#include "common/runtime.hpp"

#include <algorithm>
#include <atomic>

namespace velm {
namespace {

std::atomic<bool> g_started{false};

// Python callbacks may hold this many threads at once: a callback may wait on another (a tool
// that runs another agent whose tools are Python), and 512 of them waiting need as many more.
constexpr std::size_t kMaxCallbackThreads = 1024;
// Other blocking work (cancel callbacks, sessions, blocking I/O) keeps this many of its own,
// like the thread cap of common async runtimes. Threads start on demand and retire when idle.
constexpr std::size_t kWorkThreads = 512;
constexpr std::size_t kMaxBlockingThreads = kMaxCallbackThreads + kWorkThreads;

}  // namespace

Runtime& Runtime::instance() {
  // Never destroyed: worker threads may still be running while static destructors run.
  static Runtime* runtime = [] {
    auto* r = new Runtime();
    g_started.store(true);
    return r;
  }();
  return *runtime;
}

bool Runtime::started() { return g_started.load(); }

Runtime::Runtime() : keep_running_(asio::make_work_guard(io_)), blocking_(kMaxBlockingThreads, kMaxCallbackThreads) {
  const std::size_t n = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] { io_.run(); });
    workers_.back().detach();
  }
}

}  // namespace velm
