#include "bus/caller.hpp"

namespace velm::bus {

asio::awaitable<Result<std::string, ZenohError>> Caller::call(std::string payload) const {
  if (!query_.session()) co_return err(ZenohError::not_connected());
  auto querying = query_.query(std::move(payload));  // not inside the co_await: GCC 12 may destroy it twice
  co_return co_await std::move(querying);
}

}  // namespace velm::bus
