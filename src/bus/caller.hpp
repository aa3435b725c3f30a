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
  Caller(std::string name, std::optional<Session> session) : query_(std::move(name), std::move(session)) {}

  static Caller with_session(std::string name, Session session) { return Caller(std::move(name), std::move(session)); }

  // The decoded first good reply of a query on the name.
  asio::awaitable<Result<std::string, ZenohError>> call(std::string payload) const;

  const std::string& name() const noexcept { return query_.topic(); }
  // The query a call makes.
  const Query& query() const noexcept { return query_; }

 private:
  Query query_;
};

}  // namespace velm::bus
