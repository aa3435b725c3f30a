// The binding layer is tested inside an embedded interpreter that lives for the whole run.
#include <pybind11/embed.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  pybind11::scoped_interpreter interpreter;
  int status = RUN_ALL_TESTS();
  {
    // Let native tasks that still hold Python references hand them back before finalising.
    pybind11::gil_scoped_release release;
  }
  return status;
}
