#include "bus/query_handle.hpp"

#include "bus/query_terms.hpp"
#include "common/runtime.hpp"

namespace velm::bus {

void QueryRelease::operator()(vz_query* raw) const noexcept {
  CHandle<vz_query, vz_query_drop> owned(raw);
  if (!Runtime::started() || !Runtime::instance().io().get_executor().running_in_this_thread()) return;
  try {
    Runtime::instance().blocking().submit([owned = std::move(owned)]() mutable { owned.reset(); });
  } catch (...) {
    // Whoever holds the job lets the query go: the pool once it runs it, or this frame.
  }
}

QueryHandle::QueryHandle(vz_query* raw) : raw_(raw), held_bytes_(vz_query_held_bytes(raw)) {
  bool has_attachment = false;
  std::size_t len = 0;
  const std::uint8_t* data = vz_query_attachment(raw, &has_attachment, &len);
  if (!has_attachment) return;
  QueryTerms terms = read_query_terms(std::string_view(reinterpret_cast<const char*>(data), len));
  if (terms.time_left) deadline_ = Clock::now() + *terms.time_left;
  stream_id_ = std::move(terms.stream_id);
}

}  // namespace velm::bus
