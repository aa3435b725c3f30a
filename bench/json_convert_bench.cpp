// py_to_json + json_to_py on a ~1 MB nested value, against json.loads(json.dumps(v)) and
// orjson in the same interpreter. Prints seconds per round trip and the ratios.
#include <chrono>
#include <cstdio>

#include <pybind11/embed.h>

#include "velm/json_convert.hpp"

namespace py = pybind11;

namespace {

// Python source run once to build the test value. The fixed seed 7 makes the value the same on
// every run, and size is the length of its json.dumps text.
constexpr const char* kMakeValue = R"(
import random, json
rng = random.Random(7)
def record(i):
    return {
        "id": i, "name": f"user-{i}", "active": i % 3 == 0, "score": rng.random() * 1000,
        "tags": [f"t{rng.randrange(50)}" for _ in range(rng.randrange(1, 6))],
        "profile": {"bio": "lorem ipsum dolor sit amet " * rng.randrange(1, 4), "age": rng.randrange(18, 90),
                    "balance": -rng.randrange(0, 10**9), "ratio": rng.random(), "missing": None},
        "history": [{"at": 1700000000 + j, "event": rng.choice(["login", "logout", "buy"])}
                    for j in range(rng.randrange(0, 5))],
    }
value = {"records": [record(i) for i in range(2800)], "meta": {"version": 3, "source": "bench"}}
size = len(json.dumps(value))
)";

// Keeps the fastest of the rounds to damp noise; the starting 1e9 s is longer than any real round.
template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  // Declared first so that it is destroyed last, after every py::object below.
  py::scoped_interpreter interpreter;
  py::dict scope;
  // A bare dict given to exec has no builtins, and the source's import needs them.
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kMakeValue, scope);
  py::object value = scope["value"];
  py::object json = py::module_::import("json");
  constexpr int kRounds = 30;

  // The result is held in a local so that building the Python objects and destroying them are both
  // timed.
  const double ours = best_seconds(kRounds, [&] {
    py::object back = velm::py_bridge::json_to_py(velm::py_bridge::py_to_json(value));
  });
  // The Python-to-JSON half alone.
  const double to_json = best_seconds(kRounds, [&] { auto j = velm::py_bridge::py_to_json(value); });
  const double stdlib = best_seconds(kRounds, [&] { py::object back = json.attr("loads")(json.attr("dumps")(value)); });

  std::printf("value: %.2f MB of JSON text\n", scope["size"].cast<double>() / 1e6);
  std::printf("velm  py_to_json+json_to_py: %8.3f ms (py_to_json alone %.3f ms)\n", ours * 1e3, to_json * 1e3);
  // Above 1 means velm is faster; for example, 40 ms against 10 ms prints 4.00x.
  std::printf("json  loads(dumps(v)):       %8.3f ms  -> velm is %.2fx faster\n", stdlib * 1e3, stdlib / ours);
  // If orjson is absent, the import raises error_already_set, and its line is skipped instead.
  try {
    py::object orjson = py::module_::import("orjson");
    const double orj = best_seconds(kRounds, [&] { py::object back = orjson.attr("loads")(orjson.attr("dumps")(value)); });
    std::printf("orjson loads(dumps(v)):      %8.3f ms  -> velm is %.2fx faster\n", orj * 1e3, orj / ours);
  } catch (const py::error_already_set&) {
    std::printf("orjson not installed: skipped\n");
  }
  return 0;
}
