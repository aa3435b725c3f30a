// Session files as restore_session reads them: reading never crashes, and a session that reads
// is saved as text that reads again to an equal session.
#include "agent/session_file.hpp"
#include "read_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace agent = velm::agent;
  velm::fuzz::read_round_trip(velm::fuzz::as_text(data, size), &agent::parse_session_file, &agent::session_file_text);
  return 0;
}
