// The result of a streamed run: items produced only while the caller asks for them, each a
// reply token or the error that came up. Dropping the stream stops the run at its current
// await point; nothing further reaches hooks, session or bus.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/stream_token.hpp"

namespace velm::react {

namespace asio = boost::asio;

using ReactStreamItem = Result<llm::StreamToken, ReactError>;

class ReactStream {
 public:
  struct Shared;

  // The producing side: hands one item over and waits until the caller asks for the next.
  class Yield {
   public:
    explicit Yield(Shared& shared) : shared_(shared) {}
    asio::awaitable<void> operator()(ReactStreamItem item);
    asio::awaitable<void> wait_for_pull();

   private:
    Shared& shared_;
  };

  using Body = std::function<asio::awaitable<void>(Yield&)>;

  explicit ReactStream(Body body);
  ReactStream(ReactStream&&) noexcept = default;
  ReactStream& operator=(ReactStream&&) = delete;
  ~ReactStream();

  // The next item; nothing once the run has ended. The first call starts the run on the
  // caller's executor.
  asio::awaitable<std::optional<ReactStreamItem>> next();

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velm::react
