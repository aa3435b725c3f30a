/*
 * Checks that status_text gives the code and its reason phrase. For codes with no known phrase,
 * such as 425 and 599, it gives the code and a fixed unknown marker.
 */
#include "react/llm/http/status_text.hpp"

#include <gtest/gtest.h>

namespace velm::http {
namespace {

TEST(StatusText, CodeAndReasonPhraseOrTheUnknownMarker) {
  const struct {
    int status;
    const char* text;
  } kCases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {203, "203 Non Authoritative Information"},
      {425, "425 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_text(c.status), c.text);
  }
}

}  // namespace
}  // namespace velm::http
