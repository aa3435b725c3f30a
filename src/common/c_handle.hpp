// Owners of C library handles: the deleter is named once per handle type, and the owner is
// move-only, so a handle cannot be released twice by mistake.
#pragma once

#include <memory>

namespace velm {

template <auto Fn>
struct CDrop {
  void operator()(auto* p) const noexcept { Fn(p); }
};

template <class T, auto Drop>
using CHandle = std::unique_ptr<T, CDrop<Drop>>;

}  // namespace velm
