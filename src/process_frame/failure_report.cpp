// Failures: raising, raising again, the check helpers and the report.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "process_frame/process_frame.h"
#include "process_frame/report_text.h"

namespace lsr {

namespace {

// Appends the live chain, outermost first.
void recordLiveChain(std::vector<ChainEntry>& chain) {
  std::size_t first = chain.size();
  for (const FrameRecord* r = detail::innermost; r != nullptr; r = r->caller)
    chain.push_back({ChainEntry::Kind::Call, r->procedure, r->file, r->line});
  std::reverse(chain.begin() + static_cast<std::ptrdiff_t>(first), chain.end());
}

// Raises a new failure with the live chain as it stands, lines untouched.
[[noreturn]] void raiseRecorded(std::string type, std::string message) {
  Failure failure;
  failure.type = std::move(type);
  failure.message = std::move(message);
  recordLiveChain(failure.chain);
  throw failure;
}

}  // namespace

void raiseFailure(std::string type, std::string message,
                  std::source_location where) {
  recordCallSite(where);
  raiseRecorded(std::move(type), std::move(message));
}

void raiseAgain(Failure& failure, std::source_location where) {
  recordCallSite(where);
  if (failure.chain.empty()) {
    recordLiveChain(failure.chain);
  } else if (detail::innermost != nullptr) {
    failure.chain.push_back({ChainEntry::Kind::SectionStart, "", "", 0});
    recordLiveChain(failure.chain);
    failure.chain.push_back({ChainEntry::Kind::SectionEnd, "", "", 0});
  }
  throw failure;
}

void raiseIndexError(std::int64_t index, std::size_t length,
                     std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  if (length == 0)
    raiseRecorded("IndexError", "index out of bounds, the container is empty");
  raiseRecorded("IndexError", "index " + std::to_string(index) +
                                  " not in 0 .. " + std::to_string(length - 1));
}

void raiseSliceError(std::int64_t a, std::int64_t b, std::size_t length,
                     std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("IndexError",
                "index out of bounds: " + std::to_string(a) + ".." +
                    std::to_string(b) + " notin 0.." +
                    std::to_string(static_cast<std::int64_t>(length) - 1));
}

void raiseOverflowError(std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("OverflowError", "over- or underflow");
}

void raiseRangeError(std::int64_t value, std::int64_t low, std::int64_t high,
                     std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("RangeError", "value out of range: " + std::to_string(value) +
                                  " notin " + std::to_string(low) + " .. " +
                                  std::to_string(high));
}

void raiseRangeError(std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("RangeError", "value out of range");
}

void raiseDivByZeroError(std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  raiseRecorded("DivByZeroError", "division by zero");
}

void raiseAssertionError(std::string_view condition, std::string_view detail,
                         std::source_location where) {
  recordCallSite(where);
  LSR_FRAME();
  std::string message = where.file_name();
  message += "(" + std::to_string(where.line()) + ", " +
             std::to_string(where.column()) + ") `";
  message += condition;
  message += "` ";
  message += detail;
  raiseRecorded("AssertionError", std::move(message));
}

std::string failureReport(const Failure& failure) {
  std::string text;
  text.reserve(2000);
  for (const ChainEntry& entry : failure.chain) {
    switch (entry.kind) {
      case ChainEntry::Kind::Call:
        appendChainLine(text, entry.file, entry.line, entry.procedure);
        break;
      case ChainEntry::Kind::SectionStart: text += "[[reraised from:\n"; break;
      case ChainEntry::Kind::SectionEnd: text += "]]\n"; break;
    }
  }
  text += "Error: unhandled exception: ";
  text += failure.message;
  text += " [";
  text += failure.type;
  text += "]\n";
  return text;
}

void reportFailureAndExit(const Failure& failure) {
  // Nothing writes standard error through stdio, so the report is the only
  // text on its way there; the exit then writes the pending output pieces.
  std::string text = failureReport(failure);
  detail::writeAllIgnoringErrors(STDERR_FILENO, text);
  std::exit(1);
}

}  // namespace lsr
