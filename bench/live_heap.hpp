// Live heap bytes of the process, counted by replaced allocation functions (live_heap.cpp,
// linked into each benchmark that reports memory).
#pragma once

namespace velm::bench {

long long live_heap_bytes();

}  // namespace velm::bench
