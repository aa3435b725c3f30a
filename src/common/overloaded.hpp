// One visitor out of several lambdas, for std::visit.
#pragma once

namespace velm {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace velm
