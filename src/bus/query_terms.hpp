// What our queriers tell the serving side about a query, in the query's attachment: a short
// text of ';'-separated key=value fields, the format's version first:
//   v=1;deadline_ms=9950;stream=0f6c2a4e-...
// deadline_ms is how long the querier still waits, counted when the query is sent: relative,
// as two hosts' clocks need not agree. stream names a streamed query for its cancel notice.
// A reader skips fields it does not know, so a later version may add some; a query without
// this text (another Zenoh peer's) or with another version carries no terms.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velm::bus {

struct QueryTerms {
  std::optional<std::chrono::milliseconds> time_left;
  std::string stream_id;  // empty when the query is not a stream of ours
};

std::string write_query_terms(const QueryTerms& terms);

// Malformed fields are left out, a malformed repeat too; the rest is kept.
QueryTerms read_query_terms(std::string_view text);

// Whether the text has the form of a stream id (what our queriers write, a UUID, has it):
// up to 64 letters, digits and '-'.
bool is_stream_id(std::string_view text);

}  // namespace velm::bus
