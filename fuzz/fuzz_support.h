// What the fuzz targets share: the outcomes that count as normal and the
// discarded standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "process_frame/process_frame.h"

namespace lsr::fuzz {

// Stands for every failure type in `completes`.
inline constexpr std::string_view kAnyFailure = "*";

// Runs `step`. The call-depth stop is a normal outcome for bad input, and so
// is a failure whose type is one of `expected` (or any, with kAnyFailure);
// a failure of another type is a finding and traps. Returns whether `step`
// completed. Either way no frame may stay linked once the step is over: a
// leftover frame would corrupt every later failure report.
template <typename Step>
bool completes(Step&& step,
               std::initializer_list<std::string_view> expected = {}) {
  bool completed = false;
  try {
    step();
    completed = true;
  } catch (const Failure& failure) {
    if (std::find(expected.begin(), expected.end(), kAnyFailure) ==
            expected.end() &&
        std::find(expected.begin(), expected.end(), failure.type) ==
            expected.end()) {
      std::fprintf(stderr, "unexpected failure: %s [%s]\n",
                   failure.message.c_str(), failure.type.c_str());
      __builtin_trap();
    }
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
