// The test program ends as the program itself does (platform::end_process):
// once its results are written, with no teardown of static state. On Windows
// that teardown, after the pool's workers have run, can meet thread-local
// destructors that still use what it released, and fault after every test
// has passed.

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  quenvale::platform::end_process(status);
}
