// Calls a named callable: a plain query on its name, with no time-out, retry or stream of
// its own.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/query.hpp"

namespace velm::bus {

class Caller {
 public:
  Caller(std::string name, std::optional<Session> session) : name_(std::move(name)), session_(std::move(session)) {}

  static Caller with_session(std::string name, Session session) { return Caller(std::move(name), std::move(session)); }

  // The decoded first good reply of a query on the name.
  asio::awaitable<Result<std::string, ZenohError>> call(std::string payload) const;

  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::optional<Session> session_;
};

}  // namespace velm::bus
