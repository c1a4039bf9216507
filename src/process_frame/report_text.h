// Chain lines and the live chain text for the reports, and their write.
//
// The signal report and the call-depth stop build their text in a fixed
// buffer (no memory in proportion to the depth, nothing that can fail);
// the failure report and liveChainText build theirs in a string. Both go
// through the same templates so that every chain line is formed one way.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "process_frame/process_frame.h"

namespace lsr::detail {

// A fixed buffer that a signal handler fills without allocating; text
// beyond its capacity is dropped.
struct FixedText {
  std::array<char, 1 << 16> bytes;
  std::size_t size = 0;

  void append(std::string_view text) noexcept {
    std::size_t n = std::min(text.size(), bytes.size() - size);
    std::memcpy(bytes.data() + size, text.data(), n);
    size += n;
  }
  void append(std::size_t count, char c) noexcept {
    std::size_t n = std::min(count, bytes.size() - size);
    std::memset(bytes.data() + size, c, n);
    size += n;
  }
};

// The same appends onto a string the caller owns.
struct StringText {
  std::string& out;
  void append(std::string_view text) { out.append(text); }
  void append(std::size_t count, char c) { out.append(count, c); }
};

// Appends `value` in decimal without allocating.
template <typename Sink>
void appendNumber(Sink& sink, std::int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  sink.append(std::string_view(digits, result.ptr - digits));
}

// Appends one chain line as appendChainLine describes it.
template <typename Sink>
void appendChainLineTo(Sink& sink, std::string_view file, int line,
                       std::string_view procedure) {
  constexpr std::size_t kNameColumn = 25;
  std::size_t width = file.size();
  sink.append(file);
  if (line > 0) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, line);
    std::string_view number(digits, result.ptr - digits);
    sink.append("(");
    sink.append(number);
    sink.append(")");
    width += number.size() + 2;
  }
  sink.append(width < kNameColumn ? kNameColumn - width : 1, ' ');
  sink.append(procedure);
  sink.append("\n");
}

// Appends the live chain text. Gathers at most 128 record references in a
// fixed table so that its memory does not grow with the depth.
template <typename Sink>
void appendLiveChain(Sink& sink) {
  constexpr std::size_t kSlots = 128;
  constexpr std::size_t kInnermost = 96;
  const FrameRecord* record = innermost;
  if (record == nullptr) {
    sink.append("No stack traceback available\n");
    return;
  }
  sink.append("Traceback (most recent call last)\n");
  std::array<const FrameRecord*, kSlots> slots{};
  std::size_t used = 0;
  for (; record != nullptr && used < kInnermost; record = record->caller)
    slots[used++] = record;
  std::size_t rest = 0;
  for (const FrameRecord* r = record; r != nullptr; r = r->caller) ++rest;
  std::size_t skipped = 0;
  std::size_t marker = kSlots;  // no marker
  if (used + rest <= kSlots) {
    for (; record != nullptr; record = record->caller) slots[used++] = record;
  } else {
    skipped = rest - (kSlots - kInnermost - 1);
    for (std::size_t i = 0; i < skipped; ++i) record = record->caller;
    marker = used++;
    for (; record != nullptr; record = record->caller) slots[used++] = record;
  }
  for (std::size_t i = used; i-- > 0;) {
    if (i == marker) {
      sink.append("(");
      appendNumber(sink, static_cast<std::int64_t>(skipped));
      sink.append(" calls omitted) ...\n");
    } else {
      appendChainLineTo(sink, slots[i]->file, slots[i]->line,
                        slots[i]->procedure);
    }
  }
}

// Writes all of `text` to `fd`, ignoring errors: the reports have nowhere
// to tell of a failure of their own. A call that takes nothing ends it, so
// that a descriptor that never takes bytes cannot hold the process.
inline void writeAllIgnoringErrors(int fd, std::string_view text) noexcept {
  const char* next = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t n = ::write(fd, next, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    next += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace lsr::detail
