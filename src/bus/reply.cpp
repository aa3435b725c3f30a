/*
 * Reads a reply's payload as decoded text, and turns an error reply into what its querier is told.
 * That is nothing for the library's time-out text, the payload itself when it is valid UTF-8, and
 * otherwise a description giving the payload's size and encoding.
 */
#include "bus/reply.hpp"

#include <fmt/format.h>

#include "bus/codec.hpp"
#include "common/utf8.hpp"

namespace velm::bus {
namespace {

std::string describe_error_reply(const ReplyHandle& reply) {
  std::size_t len = 0;
  (void)vz_reply_payload(reply.get(), &len);
  std::size_t encoding_len = 0;
  const std::uint8_t* encoding = vz_reply_encoding(reply.get(), &encoding_len);
  return fmt::format("query returned an error with a {}-byte payload and encoding {}", len,
                     std::string_view(reinterpret_cast<const char*>(encoding), encoding_len));
}

}  // namespace

Result<std::string, ZenohError> reply_text(const ReplyHandle& reply) {
  std::size_t len = 0;
  const std::uint8_t* data = vz_reply_payload(reply.get(), &len);
  auto text = Codec::decode(byte_view(data, len));
  if (!text) return err(ZenohError::serialization(text.error().display()));
  return std::move(*text);
}

// The session and the routing tables both answer an expired get with "Timeout", in one
// encoding or another.
std::optional<std::string> served_error_text(const ReplyHandle& reply) {
  std::size_t len = 0;
  const std::uint8_t* data = vz_reply_payload(reply.get(), &len);
  std::string text(reinterpret_cast<const char*>(data), len);
  // An exact match only: a payload with extra bytes around "Timeout" is passed on as text.
  if (text == kTimeoutReply) return std::nullopt;
  if (utf8::first_invalid(text) == std::string_view::npos) return text;
  return describe_error_reply(reply);
}

}  // namespace velm::bus
