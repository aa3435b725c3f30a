#include "common/runtime.hpp"

#include <algorithm>
#include <atomic>

namespace velm {
namespace {

std::atomic<bool> g_started{false};

// Like the thread cap of common async runtimes: enough for many concurrent blocking calls.
constexpr std::size_t kMaxBlockingThreads = 512;
// Python callbacks that block may take half of them; the rest stay for other blocking work.
constexpr std::size_t kMaxCallbackThreads = kMaxBlockingThreads / 2;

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
