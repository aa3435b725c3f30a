/*
 * A table indexed by the kind's enum value renders each ZenohError, so its rows must stay in the
 * enum's order. display joins the prefix and message, and debug wraps the escaped message in the
 * kind's name.
 */
#include "bus/zenoh_error.hpp"

#include "common/debug_text.hpp"

namespace velm::bus {
namespace {

struct KindText {
  const char* name;
  const char* display;  // the prefix before the message, or the whole text of a unit kind
  bool carries_message;
};

constexpr KindText kTexts[] = {
    {"Session", "Session error: ", true},
    {"Publisher", "Publisher error: ", true},
    {"Subscriber", "Subscriber error: ", true},
    {"Query", "Query error: ", true},
    {"Serialization", "Serialization error: ", true},
    {"NotConnected", "Not connected", false},
    {"AlreadyConnected", "Already connected", false},
    {"AlreadyStarted", "Already started", false},
    {"Timeout", "Operation timed out", false},
};

const KindText& text_of(ZenohError::Kind kind) { return kTexts[static_cast<int>(kind)]; }

}  // namespace

std::string ZenohError::display() const {
  const KindText& text = text_of(kind_);
  // For example, Timeout yields "Operation timed out", while Session with message x yields
  // "Session error: x".
  return text.carries_message ? text.display + message_ : text.display;
}

std::string ZenohError::debug() const {
  const KindText& text = text_of(kind_);
  if (!text.carries_message) return text.name;
  std::string out = text.name;
  out.push_back('(');
  append_debug_quoted(out, message_);
  out.push_back(')');
  return out;
}

}  // namespace velm::bus
