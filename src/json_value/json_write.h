// The one writer of the compact JSON text, over any byte sink.
//
// toCompactJson writes into a std::string through it; the JSON walk writes
// through it into its own sink, and hooks each member value of the objects
// it walks by writeObjectForm, so that both produce the same bytes by
// construction.
//
// A sink is any type with `void push(char)` and
// `void append(std::string_view)`.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "json_value/json_value.h"
#include "process_frame/process_frame.h"

namespace lsr {

// Returns the position of the first byte at or after `from` that must be
// escaped inside a string literal (or the size of `bytes`). Never fails.
std::size_t jsonEscapeFreeRunEnd(std::string_view bytes, std::size_t from);

// Returns the escape text written for `byte` inside a string literal (empty
// when the byte is written unchanged; static text). Never fails.
std::string_view jsonEscapeOf(unsigned char byte);

// Formats the float text of `value` (see floatText) into `buffer` and
// returns it (a view into `buffer`). Never fails.
std::string_view formatJsonFloat(char (&buffer)[48], double value);

// Writes into a std::string.
struct JsonStringSink {
  std::string& out;
  void push(char byte) { out.push_back(byte); }
  void append(std::string_view bytes) { out.append(bytes); }
};

// Writes `bytes` as a quoted string literal by the escape table.
template <typename Sink>
void writeJsonString(Sink& out, std::string_view bytes) {
  out.push('"');
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (true) {
    i = jsonEscapeFreeRunEnd(bytes, i);
    if (i == bytes.size()) break;
    out.append(bytes.substr(runStart, i - runStart));
    out.append(jsonEscapeOf(static_cast<unsigned char>(bytes[i])));
    runStart = ++i;
  }
  out.append(bytes.substr(runStart));
  out.push('"');
}

// Writes a value that is neither an object nor an array.
template <typename Sink>
void writeJsonScalar(Sink& out, const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null: out.append("null"); break;
    case JsonKind::Bool: out.append(value.boolValue ? "true" : "false"); break;
    case JsonKind::Int: {
      char buffer[24];
      auto result =
          std::to_chars(buffer, buffer + sizeof buffer, value.intValue);
      out.append(std::string_view(buffer, result.ptr));
      break;
    }
    case JsonKind::Float: {
      char buffer[48];
      out.append(formatJsonFloat(buffer, value.floatValue));
      break;
    }
    case JsonKind::String:
      if (value.unquoted)
        out.append(value.text());
      else
        writeJsonString(out, value.text());
      break;
    case JsonKind::Object:
    case JsonKind::Array: break;
  }
}

// Writes the object form: "{", each member as its key by the string
// escaping, ":" and its value, members separated by ",", then "}".
// `writeValue(const JsonValue&)` writes each member's value.
template <typename Sink, typename WriteValue>
void writeObjectForm(Sink& out, JsonSpan<JsonMember> members,
                     WriteValue&& writeValue) {
  out.push('{');
  bool first = true;
  for (const JsonMember& member : members) {
    if (!first) out.push(',');
    first = false;
    writeJsonString(out, member.key);
    out.push(':');
    writeValue(member.value);
  }
  out.push('}');
}

template <typename Sink>
void writeCompactJson(Sink& out, const JsonValue& value);

// Writes an object or an array; one frame per nesting level.
template <typename Sink>
void appendContainer(Sink& out, const JsonValue& value) {
  LSR_FRAME();
  if (value.kind == JsonKind::Array) {
    out.push('[');
    bool first = true;
    for (const JsonValue& element : value.elements()) {
      if (!first) out.push(',');
      first = false;
      writeCompactJson(out, element);
    }
    out.push(']');
    return;
  }
  writeObjectForm(out, value.members(), [&out](const JsonValue& member) {
    writeCompactJson(out, member);
  });
}

// Writes the compact JSON text of `value`.
template <typename Sink>
void writeCompactJson(Sink& out, const JsonValue& value) {
  if (value.kind == JsonKind::Object || value.kind == JsonKind::Array)
    appendContainer(out, value);
  else
    writeJsonScalar(out, value);
}

}  // namespace lsr
