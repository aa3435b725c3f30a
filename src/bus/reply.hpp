// Reading one reply of a get: its text, and what an error reply says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bus/c_interop.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

// The adapter's sink for a get whose replies go to `target`, from the library's threads:
// target.take(ReplyHandle) for each reply, and target.finish() once, when the library lets go
// of the sink (the get is finalised). Neither may block. What they throw is dropped: out of
// memory while copying a payload loses that reply rather than the process.
template <class Target>
vz_reply_sink reply_sink(std::shared_ptr<Target> target) {
  struct Trampolines {
    static void on_reply(void* context, vz_reply* raw) noexcept {
      ReplyHandle reply(raw);
      try {
        (*static_cast<std::shared_ptr<Target>*>(context))->take(std::move(reply));
      } catch (...) {
      }
    }
    static void on_drop(void* context) noexcept {
      auto* held = static_cast<std::shared_ptr<Target>*>(context);
      try {
        (*held)->finish();
      } catch (...) {
      }
      delete held;
    }
  };
  return vz_reply_sink{new std::shared_ptr<Target>(std::move(target)), &Trampolines::on_reply, &Trampolines::on_drop};
}

// A good reply's text, or why its payload cannot be read (a serialization error): a payload
// in another form, from another peer, is no text of ours.
Result<std::string, ZenohError> reply_text(const ReplyHandle& reply);

// What the library's error reply says when a get or its route times out; a stream served past
// its querier's deadline ends with it too, so every querier reads that as its time-out.
inline constexpr std::string_view kTimeoutReply = "Timeout";

// What an error reply tells its querier, for single replies and streams alike: the plain text
// it carries (our serving side writes it so), or when that is not UTF-8 text its description,
// "query returned an error with a {n}-byte payload and encoding {e}"; nothing for the error
// reply that says kTimeoutReply.
std::optional<std::string> served_error_text(const ReplyHandle& reply);

}  // namespace velm::bus
