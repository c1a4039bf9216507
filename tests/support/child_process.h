// Test helpers for child processes and captured standard output.
//
// They run code in a child process or run a program, capturing standard
// output, standard error and how the process ended, and capture this
// process's standard output around a call.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lsr::test {

struct ChildResult {
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
  int exitStatus = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;       // the ending signal, or 0 after a normal exit
};

// How a child's standard output or standard error is set up.
enum class ChildStream {
  Captured,    // a pipe, read into ChildResult
  Closed,      // not open: the child starts with the descriptor closed
  DevFull,     // /dev/full: every write fails with ENOSPC
  ReaderGone,  // a pipe whose read end is closed: writes fail with EPIPE
};

struct ChildStreams {
  ChildStream out = ChildStream::Captured;
  ChildStream err = ChildStream::Captured;
};

// Forks; the child runs `body` with standard output and standard error on
// pipes (standard input on /dev/null) and exits with status 0 when `body`
// returns (stdio and the output pieces flushed). Returns what the child
// wrote and how it ended.
ChildResult runInChild(const std::function<void()>& body);

// Runs the program at `path` with `args` (not including argv[0]) in a child
// process, capturing as runInChild does. Safe while other threads run: the
// child does nothing but exec. Use it instead of runInChild when the child
// would use a library (OpenSSL) that other threads may hold locks of.
// When given, `whileRunning` is called on its own thread with the child's
// process id while the child runs (to signal it, say); it must return.
// `streams` sets up standard output and standard error (captured by
// default); what is not captured stays empty in the result.
ChildResult runProgram(const std::string& path,
                       const std::vector<std::string>& args = {},
                       const std::function<void(int)>& whileRunning = {},
                       ChildStreams streams = {});

// Returns what `body` wrote to standard output (as output pieces, through
// stdio or on fd 1). Standard output is restored afterwards, also when
// `body` throws.
std::string captureStdout(const std::function<void()>& body);

}  // namespace lsr::test
