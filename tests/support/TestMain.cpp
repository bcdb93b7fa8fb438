// The main of the test programs that run beside the simulated panel: GoogleTest's, with the
// listener that prints the timing evidence of a failed test (TimingEvidence.h).

#include <gtest/gtest.h>

#include "TimingEvidence.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  timingevidence::Install();
  return RUN_ALL_TESTS();
}
