// JSON values, the tolerant JSON reader and the compact JSON text.
//
// A JSON value is a plain tree: each object owns its members, each array its
// elements. The reader accepts comments, trailing commas, leading zeros, a
// number that begins with a point and a few extra escapes; a number literal
// it cannot convert becomes a raw number (a string-kind value written back
// without quotes). Every reader error has the form
// "STREAM(LINE, COLUMN) Error: X expected".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct JsonMember;

// One node of a JSON tree. Only the fields of its kind are meaningful.
struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolValue = false;           // Bool
  bool unquoted = false;            // String: a raw number, written bare
  std::int64_t intValue = 0;        // Int
  double floatValue = 0.0;          // Float
  std::string text;                 // String: any bytes
  std::vector<JsonValue> elements;  // Array, in document order
  // Object: the member table in first-insertion order, keys unique.
  std::vector<JsonMember> members;
  // Object: open-addressing hash index over `members` (slot = member index
  // + 1, 0 = free); empty while the object is small enough to scan.
  std::vector<std::size_t> keyIndex;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// The object member count above which lookups go through `keyIndex`.
inline constexpr std::size_t kJsonIndexThreshold = 8;

// Returns the kind name: "JNull", "JBool", "JInt", "JFloat", "JString",
// "JObject" or "JArray" (static text). Never fails.
std::string_view kindName(JsonKind kind);
std::string_view kindName(const JsonValue& value);

// Returns the number of members of an object, of elements of an array, and
// 0 for every other kind. Never fails.
std::int64_t memberCount(const JsonValue& value);

// Member iteration: returns the member table of `value` (keys in insertion
// order; the reference stays valid while the value is unchanged). Raises
// AssertionError, ending with the kind name, when `value` is not an object.
const std::vector<JsonMember>& jsonMembers(const JsonValue& value);

// Member lookup: returns the value stored under `key` (a reference into
// `value`). Raises AssertionError when `value` is not an object and
// KeyError "key not found: KEY" when the key is absent.
const JsonValue& jsonLookup(const JsonValue& value, std::string_view key);

// Inserts `key` with `member` into the object `object`: a new key is
// appended; a key already present keeps its position and takes `member`.
// Raises AssertionError when `object` is not an object.
void jsonInsert(JsonValue& object, std::string key, JsonValue member);

// The JSON reader: returns the root value of `text` (a NUL byte counts as
// the end of the text). `streamName` heads every error message; with
// `rawIntegers` / `rawFloats` every integer / float literal becomes a raw
// number holding its text. Raises JsonParsingError
// "STREAM(LINE, COLUMN) Error: X expected" on malformed input; nothing that
// was built survives a failure.
JsonValue parseJson(std::string_view text, std::string_view streamName,
                    bool rawIntegers, bool rawFloats);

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

}  // namespace lsr
