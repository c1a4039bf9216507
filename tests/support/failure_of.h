// Test helper: runs a piece of code that must raise a Failure and returns it.
#pragma once

#include <gtest/gtest.h>

#include "process_frame/process_frame.h"

namespace lsr::test {

// Runs `body` and returns the Failure it raised; records a test failure and
// returns an empty Failure when it raised none.
template <typename Body>
Failure failureOf(Body&& body) {
  try {
    body();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure raised";
  return {};
}

}  // namespace lsr::test
