/*
 * Counts the process's live heap bytes by replacing global operator new and delete. Each
 * allocation adds its block's usable size to one atomic counter, each release subtracts it, and
 * live_heap_bytes reads the total.
 */
#include "live_heap.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_live_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace velm::bench {

long long live_heap_bytes() { return g_live_bytes.load(); }

}  // namespace velm::bench
