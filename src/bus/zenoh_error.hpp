// The one error of the bus layer. The first five kinds carry a message, the others none.
#pragma once

#include <string>

namespace velm::bus {

class ZenohError {
 public:
  enum class Kind { Session, Publisher, Subscriber, Query, Serialization, NotConnected, AlreadyConnected, AlreadyStarted, Timeout };

  static ZenohError session(std::string message) { return {Kind::Session, std::move(message)}; }
  static ZenohError publisher(std::string message) { return {Kind::Publisher, std::move(message)}; }
  static ZenohError subscriber(std::string message) { return {Kind::Subscriber, std::move(message)}; }
  static ZenohError query(std::string message) { return {Kind::Query, std::move(message)}; }
  static ZenohError serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }
  static ZenohError not_connected() { return {Kind::NotConnected, {}}; }
  static ZenohError already_connected() { return {Kind::AlreadyConnected, {}}; }
  static ZenohError already_started() { return {Kind::AlreadyStarted, {}}; }
  static ZenohError timeout() { return {Kind::Timeout, {}}; }

  Kind kind() const noexcept { return kind_; }
  // Empty for the kinds that carry none.
  const std::string& message() const noexcept { return message_; }

  // What users read: the fixed text with the message inserted unchanged.
  std::string display() const;
  // For diagnostics: the kind's name, then the message quoted and escaped in parentheses.
  std::string debug() const;

  friend bool operator==(const ZenohError&, const ZenohError&) = default;

 private:
  ZenohError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace velm::bus
