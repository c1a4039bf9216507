// The process edge: frame records, failures, signals and standard output.
//
// It holds the call chain of frame records, failures and their report, the
// handled signals, the call-depth stop, exhausted memory, the start-up and
// the two ways the program writes to standard output.
//
// Every procedure that can fail opens a frame on entry with LSR_FRAME();
// the frame unlinks itself on every exit, exceptions included. Failures are
// C++ exceptions of the one type `Failure`; they are raised with `raiseFailure`
// (or one of the check helpers below), never caught except at the top level of
// the run and at the one documented catch site, which uses `raiseAgain`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace lsr {

// ---------------------------------------------------------------------------
// Frame records and the call chain

// The outermost call has depth 0; a call that would be at depth 2000 (the
// 2001st active call) stops the process.
inline constexpr std::uint16_t kCallDepthLimit = 2000;

// One active call. Lives in the procedure's own stack storage.
struct FrameRecord {
  const FrameRecord* caller;  // none (nullptr) for the outermost record
  const char* procedure;      // static text: the procedure's name
  const char* file;           // static text: source path, relative to the root
  int line;                   // line of the statement in progress; 0 at entry
  std::uint16_t depth;
};

namespace detail {
// The innermost active record, or nullptr. Process-wide by nature: the
// program has one thread, and the signal handler reads it.
inline FrameRecord* innermost = nullptr;
// Sets the innermost record's current line to `line`; nothing when no
// record is active.
inline void setInnermostLine(int line) noexcept {
  if (innermost != nullptr) innermost->line = line;
}
// Writes the live chain text and the limit line on standard error and exits
// with status 1. Never returns.
[[noreturn]] void callDepthStop() noexcept;
}  // namespace detail

#ifdef LSR_FUZZING
// Fuzzing builds only: the call-depth stop throws this instead of ending the
// process, so that a fuzz target can count deep input as a normal outcome.
struct CallDepthReached {};
inline constexpr bool kDepthStopEndsProcess = false;
#else
inline constexpr bool kDepthStopEndsProcess = true;
#endif

// Guard that links its record as the innermost of the chain on construction
// and unlinks it on destruction. No allocation, no system call.
struct Frame {
  FrameRecord record;

  Frame(const char* procedure, const char* file) noexcept(kDepthStopEndsProcess)
      : record{detail::innermost, procedure, file, 0,
               static_cast<std::uint16_t>(
                   detail::innermost ? detail::innermost->depth + 1 : 0)} {
#ifdef LSR_FUZZING
    if (record.depth == kCallDepthLimit) throw CallDepthReached{};
#endif
    detail::innermost = &record;
    std::atomic_signal_fence(std::memory_order_release);
    if (record.depth == kCallDepthLimit) detail::callDepthStop();
  }
  ~Frame() {
    detail::innermost = const_cast<FrameRecord*>(record.caller);
    std::atomic_signal_fence(std::memory_order_release);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

// Returns the innermost active record, or nullptr when none is active.
inline const FrameRecord* innermostFrame() noexcept {
  return detail::innermost;
}

// Opens the frame of the enclosing procedure, named as written.
#define LSR_FRAME() ::lsr::Frame lsr_frame_(__func__, __FILE__)
// Opens a frame under an explicit procedure name (the run records "main").
#define LSR_FRAME_NAMED(name) ::lsr::Frame lsr_frame_(name, __FILE__)
// Advances the innermost record's current line to this source line; put it
// before a call that matters so a report shows where the caller was. In a
// procedure without a frame of its own it advances its caller's record.
// Raising needs none: the raise helpers record their call site's line.
#define LSR_LINE() ::lsr::detail::setInnermostLine(__LINE__)

// ---------------------------------------------------------------------------
// Failures

// One entry of a failure's recorded chain.
struct ChainEntry {
  enum class Kind : std::uint8_t { Call, SectionStart, SectionEnd };
  Kind kind = Kind::Call;
  const char* procedure = "";
  const char* file = "";
  int line = 0;
};

// The one failure type. `type` is the type name ("IOError", "ValueError",
// ...), `message` any bytes, `chain` the call chain recorded at the first
// raise (outermost first), extended by a section at each raise again.
struct Failure : std::exception {
  std::string type;
  std::string message;
  std::vector<ChainEntry> chain;

  const char* what() const noexcept override { return message.c_str(); }
};

// Every raise helper below takes its call site (`where`, left to its
// default) and first sets the innermost record's current line to the call
// site's line, so that the raising procedure's entry shows the line of the
// raise. The line is set only when the call site is in the same source file
// as that record: code expanded from a header into a procedure of another
// file keeps the line its procedure last recorded.

// Sets the innermost record's current line to the line of `where` when
// `where` lies in that record's own source file; nothing otherwise. A
// module's own raising routine calls it first, with its call site, before
// opening its frame, as the helpers below do. Never fails.
void recordCallSite(const std::source_location& where) noexcept;

// Raises a new failure of type `type` with `message`: records the whole live
// chain (outermost first, down to the raising procedure) and throws.
[[noreturn]] void raiseFailure(
    std::string type, std::string message,
    std::source_location where = std::source_location::current());

// Raises `failure` again after it was caught: when a frame is active,
// appends a section-start marker, the live chain and a section-end marker to
// its recorded chain (a failure with an empty chain gets the live chain
// alone); the type name stays. Throws a copy of `failure`.
[[noreturn]] void raiseAgain(
    Failure& failure,
    std::source_location where = std::source_location::current());

// Check helpers for the failures that the built-in checks raise. Each is a
// shared raising routine: the call site's line goes to the caller's record,
// then the helper records its own frame (line 0), which stands as the
// innermost entry of the recorded chain.

// IndexError: "index I not in 0 .. N-1", or for an empty container
// "index out of bounds, the container is empty".
[[noreturn]] void raiseIndexError(
    std::int64_t index, std::size_t length,
    std::source_location where = std::source_location::current());
// IndexError: "index out of bounds: A..B notin 0..N-1".
[[noreturn]] void raiseSliceError(
    std::int64_t a, std::int64_t b, std::size_t length,
    std::source_location where = std::source_location::current());
// OverflowError: "over- or underflow".
[[noreturn]] void raiseOverflowError(
    std::source_location where = std::source_location::current());
// RangeError: "value out of range: V notin LOW .. HIGH".
[[noreturn]] void raiseRangeError(
    std::int64_t value, std::int64_t low, std::int64_t high,
    std::source_location where = std::source_location::current());
// RangeError: "value out of range" (raised without the values).
[[noreturn]] void raiseRangeError(
    std::source_location where = std::source_location::current());
// DivByZeroError: "division by zero".
[[noreturn]] void raiseDivByZeroError(
    std::source_location where = std::source_location::current());
// AssertionError: "FILE(LINE, COLUMN) `CONDITION` DETAIL". The position is
// that of the check (the caller by default), and its line goes to the
// caller's record.
[[noreturn]] void raiseAssertionError(
    std::string_view condition, std::string_view detail,
    std::source_location where = std::source_location::current());

// Checks `cond`; when false raises AssertionError with the condition as
// written and `detail` (a text; may be empty).
#define LSR_ASSERT(cond, detail) \
  ((cond) ? (void)0 : ::lsr::raiseAssertionError(#cond, (detail)))

// ---------------------------------------------------------------------------
// Reports

// Appends one chain line: FILE, "(LINE)" when LINE > 0, blanks up to
// column 25 but at least one, PROCEDURE and a newline.
void appendChainLine(std::string& out, std::string_view file, int line,
                     std::string_view procedure);

// Returns the failure report: the recorded chain (with "[[reraised from:"
// and "]]" for the section markers), then "Error: unhandled exception: ",
// the message, " [", the type name, "]" and a newline.
std::string failureReport(const Failure& failure);

// Writes the failure report on standard error in one write (errors
// ignored) and ends the process with exit status 1 by a normal exit.
[[noreturn]] void reportFailureAndExit(const Failure& failure);

// Returns the live chain text of the chain as it stands now: "No stack
// traceback available" when no frame is active, otherwise the heading and
// at most 128 chain lines (with one "(N calls omitted) ..." line).
std::string liveChainText();

// The line that follows the live chain text at the call-depth stop.
extern const std::string_view kCallDepthLimitLine;

// ---------------------------------------------------------------------------
// Start-up

// Opens each of the descriptors 0, 1 and 2 that is not open on /dev/null
// (0 for reading, 1 and 2 for writing), so that no file or socket the
// process opens later can take a standard stream's number; then installs
// the handlers of SIGINT, SIGSEGV, SIGABRT, SIGFPE and SIGILL (they write
// the signal report and end the process by the same signal), ignores
// SIGPIPE, and makes exhausted memory write "out of memory" and exit 1.
// The first thing the process does.
void processStartup();

// For memory the program maps itself rather than takes from operator new,
// when the system refuses it: runs the allocation failure handler, as
// operator new does (the program's handler ends the process, another may
// free memory so that the caller tries again); throws std::bad_alloc when
// no handler is installed.
void memoryExhausted();

// Returns the system's page size. Never fails.
std::size_t systemPageSize() noexcept;

// ---------------------------------------------------------------------------
// Standard output

// Output pieces wait in the program's own buffer for the next output line
// or the process exit. The buffer holds one block of standard output's
// block size, or 8 KiB when that is larger or unknown: a piece that does
// not fit sends the buffer and the whole blocks that follow, and keeps the
// rest. On a terminal the buffer also leaves at each newline of a piece. A
// handled signal ends the process with the pieces unwritten; every normal
// exit writes them.

// Writes the pieces and one newline to standard output, together with the
// bytes of earlier pieces still waiting in the buffer, in one write (more
// only when the system takes part of it), leaving the buffer empty. Never
// fails: a failed write loses those bytes, sets standard output's error
// indicator and leaves errno as the write set it (EIO for a write that took
// no byte); the first such error number is kept (see raiseIfOutputLost).
void outputLine(std::initializer_list<std::string_view> pieces);

// Puts the pieces into the buffer, with no newline and no flush. Raises
// IOError "errno: N `TEXT`" (N the errno current then) when the error
// indicator is set after a piece, clearing it, or IOError "cannot write
// string to file" when fewer bytes were taken than the piece holds; the
// remaining pieces are then not written.
void outputPiece(std::initializer_list<std::string_view> pieces);

// Writes the pieces waiting in the buffer now, as a normal exit does; a
// failed write sets the error indicator. For code that must see standard
// output complete without ending the process (a test capturing it).
void flushOutputPieces() noexcept;

// Returns the error number of the first failed write of an output line in
// this process, or 0 when none has failed.
int firstLostOutputError() noexcept;

// Raises IOError "errno: N `TEXT`" for the first failed write of an output
// line (N its error number), when one has failed; otherwise returns. The run
// calls it at its end, so that lost output does not end with status 0.
void raiseIfOutputLost(
    std::source_location where = std::source_location::current());

}  // namespace lsr
