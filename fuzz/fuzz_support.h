// What the fuzz targets share: the outcomes that count as normal and the
// discarded standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "process_frame/process_frame.h"

namespace lsr::fuzz {

// Runs `step`. A failure the code raises (of any type) and the call-depth
// stop are normal outcomes for bad input. Returns whether `step` completed.
// Either way no frame may stay linked once the step is over: a leftover
// frame would corrupt every later failure report.
template <typename Step>
bool completes(Step&& step) {
  bool completed = false;
  try {
    step();
    completed = true;
  } catch (const Failure&) {
  } catch (const CallDepthReached&) {
  }
  if (innermostFrame() != nullptr) __builtin_trap();
  return completed;
}

// Points standard output (descriptor 1) at /dev/null: the traces the code
// prints are not looked at, and libFuzzer reports on standard error.
inline void discardStandardOutput() {
  std::fflush(stdout);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
    std::perror("cannot open /dev/null for standard output");
    std::exit(1);
  }
  close(null);
}

}  // namespace lsr::fuzz
