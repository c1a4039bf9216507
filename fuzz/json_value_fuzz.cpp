// Fuzz target: the JSON reader, the compact text and the filtered walk.
//
// Properties checked on every document the reader accepts:
// - its compact text reads back, and the second read gives the same compact
//   text (unless the document holds an infinite float, whose text "inf" is
//   no JSON literal);
// - the walk's output, with the run's filter, with the empty filter and with
//   a filter of the input's last bytes, equals the output of the walk as its
//   interface defines it, where each member's test is `passesFilter` (the
//   walk answers those tests from one text of the root instead);
// - a non-empty array as the root makes the walk raise before it writes.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "json_value/json_value.h"
#include "main/json_walk.h"
#include "main/run.h"

namespace {

using lsr::JsonKind;
using lsr::JsonValue;

int nullOutput = -1;     // /dev/null, standard output between captures
int captureOutput = -1;  // memory file that a capture writes to

bool holdsInfinity(const JsonValue& value) {
  if (value.kind == JsonKind::Float) return std::isinf(value.floatValue);
  for (const JsonValue& element : value.elements())
    if (holdsInfinity(element)) return true;
  for (const lsr::JsonMember& member : value.members())
    if (holdsInfinity(member.value)) return true;
  return false;
}

// The walk's output as the interface describes it, every member's test
// made with passesFilter. `current` is not a non-empty array.
void referenceWalk(const JsonValue& current, std::string_view filter,
                   std::string& out) {
  if (lsr::memberCount(current) < 1) {
    out += lsr::emptyNodeMarker;
    out += '\n';
    return;
  }
  for (const lsr::JsonMember& member : current.members()) {
    const JsonValue& value = member.value;
    bool passes = lsr::passesFilter(value, filter);
    if (passes) (out += '>') += member.key;
    if (value.kind == JsonKind::Object) {
      referenceWalk(value, filter, out);
    } else if (passes) {
      ((out += " [") += lsr::kindName(value)) += "]\n";
    }
    if (value.kind == JsonKind::Array) {
      if (passes) (out += lsr::toCompactJson(value)) += '\n';
    } else {
      (out += lsr::nonArrayMarker) += '\n';
    }
  }
}

// Runs the walk with standard output captured; returns whether it
// completed and leaves what it wrote in `out`.
bool capturedWalk(const JsonValue& root, std::string_view filter,
                  bool mustRaise, std::string& out) {
  std::fflush(stdout);
  if (ftruncate(captureOutput, 0) != 0 ||
      lseek(captureOutput, 0, SEEK_SET) != 0 ||
      dup2(captureOutput, STDOUT_FILENO) < 0)
    __builtin_trap();
  bool completed = lsr::fuzz::completes(
      [&] { lsr::do_another_loop(root, 0, filter); },
      mustRaise ? std::initializer_list<std::string_view>{"AssertionError"}
                : std::initializer_list<std::string_view>{});
  std::fflush(stdout);
  dup2(nullOutput, STDOUT_FILENO);
  out.clear();
  off_t length = lseek(captureOutput, 0, SEEK_CUR);
  out.resize(static_cast<std::size_t>(length));
  if (pread(captureOutput, out.data(), out.size(), 0) != length)
    __builtin_trap();
  return completed;
}

void checkWalk(const JsonValue& root, std::string_view filter) {
  std::string written;
  bool mustRaise = root.kind == JsonKind::Array && !root.elements().empty();
  bool completed = capturedWalk(root, filter, mustRaise, written);
  if (mustRaise) {
    if (completed || !written.empty()) __builtin_trap();
    return;
  }
  // Only the call-depth stop can end the walk early here.
  if (!completed) return;
  std::string expected;
  referenceWalk(root, filter, expected);
  if (written != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lsr::fuzz::discardStandardOutput();
  nullOutput = dup(STDOUT_FILENO);
  captureOutput = memfd_create("walk-output", MFD_CLOEXEC);
  if (nullOutput < 0 || captureOutput < 0) {
    std::perror("cannot set up the output capture");
    return 1;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lsr::JsonDocument document;
  if (!lsr::fuzz::completes([&] { document = lsr::parseJson(text, "input"); },
                            {"JsonParsingError"}))
    return 0;
  const JsonValue& root = document.root;

  std::string compact = lsr::toCompactJson(root);
  if (!holdsInfinity(root)) {
    lsr::JsonDocument again;
    if (!lsr::fuzz::completes(
            [&] { again = lsr::parseJson(compact, "input"); }))
      __builtin_trap();
    if (lsr::toCompactJson(again.root) != compact) __builtin_trap();
  }

  checkWalk(root, lsr::kWalkFilter);
  checkWalk(root, "");
  checkWalk(root, text.substr(size - std::min<std::size_t>(size, 2)));
  return 0;
}
