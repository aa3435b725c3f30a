// The querier's terms in a query's attachment: what ours write, and what a reader makes of
// texts from elsewhere.
#include "bus/query_terms.hpp"

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

using std::chrono::milliseconds;

// The written text starts with "v=1", then deadline_ms, then stream when an id is set. A negative
// time left is written as 0, and milliseconds::max() is capped so that it reads back as
// 999,999,999,999 ms, the twelve-digit ceiling.
TEST(QueryTerms, WrittenTermsReadBack) {
  const QueryTerms written{.time_left = milliseconds(9950), .stream_id = "0f6c2a4e-77aa-4b1c-9d0e-1234567890ab"};
  EXPECT_EQ(write_query_terms(written), "v=1;deadline_ms=9950;stream=0f6c2a4e-77aa-4b1c-9d0e-1234567890ab");
  const QueryTerms read = read_query_terms(write_query_terms(written));
  EXPECT_EQ(read.time_left, written.time_left);
  EXPECT_EQ(read.stream_id, written.stream_id);
  // With no stream id the stream field is left out.
  EXPECT_EQ(write_query_terms(QueryTerms{.time_left = milliseconds(-5)}), "v=1;deadline_ms=0");
  const QueryTerms longest = read_query_terms(write_query_terms(QueryTerms{.time_left = milliseconds::max()}));
  EXPECT_EQ(longest.time_left, milliseconds(999'999'999'999));
}

// nullopt and "" in the expected fields mean that the reader accepted no value for that field.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<milliseconds> time_left;
  const char* stream_id;
};

// Parameterised so that each row runs as its own test named after its name field.
class ReadingTerms : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingTerms, KeepsWhatIsWellFormed) {
  const QueryTerms terms = read_query_terms(GetParam().text);
  EXPECT_EQ(terms.time_left, GetParam().time_left);
  EXPECT_EQ(terms.stream_id, GetParam().stream_id);
}

// The text must begin with exactly "v=1", or nothing is read. Unknown fields and empty pieces are
// skipped. deadline_ms takes only digits, at most twelve, so the thirteen-digit row fails. A
// stream id with '/' or one of 70 characters is refused. A later malformed repeat does not replace
// an earlier valid value.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadingTerms,
    ::testing::Values(ReadCase{"empty", "", std::nullopt, ""},
                      ReadCase{"another_peers_attachment", "hello", std::nullopt, ""},
                      ReadCase{"another_version", "v=2;deadline_ms=5", std::nullopt, ""},
                      ReadCase{"version_not_first", "deadline_ms=5;v=1", std::nullopt, ""},
                      ReadCase{"unknown_fields_skipped", "v=1;colour=red;deadline_ms=7;;x", milliseconds(7), ""},
                      ReadCase{"negative", "v=1;deadline_ms=-1", std::nullopt, ""},
                      ReadCase{"not_a_number", "v=1;deadline_ms=12a", std::nullopt, ""},
                      ReadCase{"too_many_digits", "v=1;deadline_ms=1234567890123", std::nullopt, ""},
                      ReadCase{"id_with_odd_characters", "v=1;stream=a/b", std::nullopt, ""},
                      ReadCase{"id_too_long", "v=1;stream=" "0123456789012345678901234567890123456789012345678901234567890123456789",
                               std::nullopt, ""},
                      ReadCase{"malformed_repeats_keep_the_valid_field", "v=1;deadline_ms=7;stream=ab;deadline_ms=abc;stream=a/b",
                               milliseconds(7), "ab"},
                      ReadCase{"both", "v=1;stream=ab-12;deadline_ms=0", milliseconds(0), "ab-12"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::bus
