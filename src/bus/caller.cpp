#include "bus/caller.hpp"

namespace velm::bus {

asio::awaitable<Result<std::string, ZenohError>> Caller::call(std::string payload) const {
  if (!session_) co_return err(ZenohError::not_connected());
  const Query query = Query::with_session(name_, *session_);
  auto querying = query.query(std::move(payload));  // not inside the co_await: GCC 12 may destroy it twice
  co_return co_await std::move(querying);
}

}  // namespace velm::bus
