/*
 * Carries agent RPC requests over the bus in two forms. request collects replies until the
 * client's time-out and returns the first good one. request_stream opens an unconsolidated reply
 * stream and wraps it in BusReplyStream, which hands out each reply's text in turn. Bus failures
 * become rpc_failed errors. A time-out in either form reports kDeadlinePassed, matching what the
 * server sends when it cuts the work itself.
 */
#include "agent/bus/bus_caller_transport.hpp"

#include "agent/bus/rpc_records.hpp"
#include "bus/codec.hpp"

namespace velm::agent::rpc {

namespace {

using velm::bus::ReplyStream;
using velm::bus::ZenohError;

// A served error reply's own text, why no reply could be read, or the bus's text (a time-out).
std::string failure_text(const ZenohError& failure) {
  switch (failure.kind()) {
    case ZenohError::Kind::Query:
      return failure.message();
    case ZenohError::Kind::Serialization:
      return "decode response failed: " + failure.message();
    default:
      return failure.display();
  }
}

class BusReplyStream final : public RpcReplyStream {
 public:
  explicit BusReplyStream(ReplyStream replies) : replies_(std::move(replies)) {}

  // The first error or end of the bus stream sets ended_. Later calls then return nothing without
  // reading the bus again, so at most one failure item is ever produced.
  asio::awaitable<std::optional<RpcReplyItem>> next() override {
    if (ended_) co_return std::nullopt;
    ReplyStream::Next reply = co_await replies_.next();
    if (!reply) {
      ended_ = true;
      co_return std::nullopt;
    }
    if (auto* failure = std::get_if<ZenohError>(&*reply)) {
      ended_ = true;
      // A time-out is reported with the same deadline text as request uses, so both paths say the
      // same thing.
      if (velm::bus::ended_by_time_out(*failure)) co_return RpcReplyItem(rpc_failed(std::string(kDeadlinePassed)));
      co_return RpcReplyItem(rpc_failed(failure_text(*failure)));
    }
    co_return RpcReplyItem(std::move(std::get<std::string>(*reply)));
  }

 private:
  ReplyStream replies_;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<Result<std::string, react::ToolError>> BusCallerTransport::request(std::string payload) const {
  auto asking = caller_.query().collect_replies(std::move(payload), timeout_);
  auto collected = co_await std::move(asking);
  if (!collected) co_return rpc_failed(collected.error().display());
  // Said as the server says it when its cut comes first: which side's clock wins is chance.
  if (collected->unanswered_in_time()) co_return rpc_failed(std::string(kDeadlinePassed));
  auto reply = collected->first_good();
  if (!reply) co_return rpc_failed(reply.error().display());
  co_return std::move(*reply);
}

asio::awaitable<Result<std::unique_ptr<RpcReplyStream>, react::ToolError>> BusCallerTransport::request_stream(
    std::string payload) const {
  auto opened = caller_.query().open_stream(payload, timeout_);
  if (!opened) {
    // The open failed either while encoding the request (a codec cause) or on the bus itself.
    const auto& cause = opened.error().cause;
    if (const auto* codec = std::get_if<velm::bus::CodecError>(&cause)) {
      co_return rpc_failed("encode request failed: " + codec->display());
    }
    co_return rpc_failed(std::get<velm::bus::ZenohError>(cause).message());
  }
  co_return std::unique_ptr<RpcReplyStream>(std::make_unique<BusReplyStream>(std::move(*opened)));
}

}  // namespace velm::agent::rpc
