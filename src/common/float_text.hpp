// Shortest round-trip decimal text of floating-point numbers, laid out the way the JSON wire
// peers print them: "1.0", "0.001", "1e20", "1.5e-7" (no exponent sign for positive powers).
#pragma once

#include <string>

namespace velm {

// Non-finite values have no JSON form; callers write null for them instead.
std::string shortest_text(double value);
std::string shortest_text(float value);

}  // namespace velm
