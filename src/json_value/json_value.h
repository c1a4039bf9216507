// JSON values, the tolerant JSON reader and the compact JSON text.
//
// The reader accepts comments, trailing commas, leading zeros, a number that
// begins with a point and a few extra escapes; a number literal it cannot
// convert becomes a raw number (a string-kind value written back without
// quotes). Every reader error has the form
// "STREAM(LINE, COLUMN) Error: X expected".
//
// A read gives a JsonDocument: its arena owns every node of the tree, and
// the whole tree is released in one step with the document. Values are
// read-only views: a JsonValue is a small copyable handle that stays valid
// while its document lives (moving the document keeps it valid), and its
// strings may point into the text that was read, which must therefore
// outlive the document.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "json_value/json_storage.h"

namespace lsr {

enum class JsonKind : std::uint8_t {
  Null,
  Bool,
  Int,
  Float,
  String,
  Object,
  Array
};

// How number literals are read. With `rawIntegers` every integer literal,
// with `rawFloats` every float literal, becomes a raw number holding its
// text, without any conversion.
struct JsonReadOptions {
  bool rawIntegers = false;
  bool rawFloats = false;
};

struct JsonValue;
struct JsonMember;
struct JsonDocument;

// ---------------------------------------------------------------------------
// Reading

// The JSON reader: returns the document holding the root value of `text` (a
// NUL byte counts as the end of the text). The document's strings may be
// views into `text`: keep `text` alive and unchanged while the document
// lives. `streamName` heads every error message. Raises JsonParsingError
// "STREAM(LINE, COLUMN) Error: X expected" on malformed input; nothing that
// was built survives a failure.
JsonDocument parseJson(std::string_view text, std::string_view streamName,
                       JsonReadOptions options = {});

// Refused at compile time: a temporary std::string would be freed while
// the document still views its bytes.
// clang-format off
template <typename Text>
  requires(std::same_as<std::remove_cvref_t<Text>, std::string> &&
           !std::is_lvalue_reference_v<Text>)
JsonDocument parseJson(Text&& text, std::string_view streamName,
                       JsonReadOptions options = {}) = delete;
// clang-format on

// ---------------------------------------------------------------------------
// Values

// Returns the kind name: "JNull", "JBool", "JInt", "JFloat", "JString",
// "JObject" or "JArray" (static text). Never fails.
std::string_view kindName(JsonKind kind);
std::string_view kindName(const JsonValue& value);

// Returns the number of members of an object, of elements of an array, and
// 0 for every other kind. Never fails.
std::int64_t memberCount(const JsonValue& value);

// Member iteration: returns the members of `value`, keys unique and in
// first-insertion order (a view, valid while the document lives). Raises
// AssertionError, ending with the kind name, when `value` is not an object.
JsonSpan<JsonMember> jsonMembers(const JsonValue& value);

// Member lookup: returns the value stored under `key` (a reference into the
// document), by a scan of the members. Raises AssertionError when `value`
// is not an object and KeyError "key not found: KEY" when the key is absent.
const JsonValue& jsonLookup(const JsonValue& value, std::string_view key);

// ---------------------------------------------------------------------------
// Writing

// Returns the compact JSON text of `value`: no blank or line break anywhere,
// members in insertion order, strings escaped, floats by `floatText`, raw
// numbers bare. Never fails.
std::string toCompactJson(const JsonValue& value);

// Appends the compact JSON text of `value` to `out`. Never fails.
void appendCompactJson(std::string& out, const JsonValue& value);

// Appends `bytes` as a quoted JSON string literal: \b \t \n \f \r, \" and
// \\ escaped, other control bytes as \u00XX (\u000b lower case,
// \u000E..\u001F upper case), every other byte unchanged. Never fails.
void appendJsonString(std::string& out, std::string_view bytes);

// Returns the float text of `value`: "nan", "inf", "-inf", or the "%.16g"
// form with ".0" appended when it holds neither a point nor a letter.
std::string floatText(double value);

// ---------------------------------------------------------------------------
// The value types

// One node of a JSON tree (16 bytes): the kind and, by kind, the payload.
// Read strings, elements and members through the accessors, which give an
// empty text or list for a value of another kind.
struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolValue = false;  // Bool
  bool unquoted = false;   // String: a raw number, written bare
  // String, Array, Object: the number of bytes, elements or members, or
  // kJsonLongRun when `items` points to a JsonLongRun instead.
  std::uint32_t count = 0;
  union {
    std::int64_t intValue = 0;  // Int
    double floatValue;          // Float
    // String: the bytes; Array: the JsonValue elements in document order;
    // Object: the JsonMembers in first-insertion order, keys unique.
    const void* items;
  };

  // Returns the bytes of a string (empty for other kinds).
  std::string_view text() const {
    if (kind != JsonKind::String) return {};
    JsonSpan<char> run = itemRun<char>();
    return {run.items, run.count};
  }
  // Returns the elements of an array (empty for other kinds).
  JsonSpan<JsonValue> elements() const {
    return kind == JsonKind::Array ? itemRun<JsonValue>()
                                   : JsonSpan<JsonValue>();
  }
  // Returns the members of an object (empty for other kinds).
  JsonSpan<JsonMember> members() const {
    return kind == JsonKind::Object ? itemRun<JsonMember>()
                                    : JsonSpan<JsonMember>();
  }

  // Returns the run that `items` and `count` describe, as items of type T;
  // meaningful for a string (char), an array or an object only.
  template <typename T>
  JsonSpan<T> itemRun() const {
    if (count != kJsonLongRun) return {static_cast<const T*>(items), count};
    const JsonLongRun* run = static_cast<const JsonLongRun*>(items);
    return {static_cast<const T*>(run->items), run->count};
  }
};

// One member of an object: the key's bytes as decoded (in the text that was
// read or in the arena) and the value.
struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// The result of a read: the root and the arena that owns the tree below it.
struct JsonDocument {
  JsonValue root;
  JsonArena arena;
};

static_assert(sizeof(JsonValue) == 16);
static_assert(sizeof(JsonMember) == 32);
static_assert(std::is_trivially_copyable_v<JsonValue>);
static_assert(std::is_trivially_copyable_v<JsonMember>);

}  // namespace lsr
