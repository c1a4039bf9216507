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
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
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

// A byte string in 16 bytes: up to 15 bytes are kept inside, a longer
// string in one heap block (its size, then its bytes). Reads as a
// std::string_view; copies are deep.
struct JsonText {
  JsonText() = default;
  JsonText(std::string_view bytes) { assign(bytes); }
  JsonText(const std::string& bytes) { assign(bytes); }
  JsonText(const char* bytes) { assign(bytes); }
  JsonText(const JsonText& other) { assign(other.view()); }
  JsonText(JsonText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;
  }
  JsonText& operator=(const JsonText& other) {
    assign(other.view());
    return *this;
  }
  JsonText& operator=(JsonText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[kTag] = 0;
    }
    return *this;
  }
  JsonText& operator=(std::string_view bytes) {
    assign(bytes);
    return *this;
  }
  JsonText& operator=(const std::string& bytes) {
    assign(bytes);
    return *this;
  }
  JsonText& operator=(const char* bytes) {
    assign(bytes);
    return *this;
  }
  ~JsonText() { release(); }

  // Replaces the bytes with `bytes` (which may lie inside this text).
  void assign(std::string_view bytes) {
    if (bytes.size() < kTag + 1) {
      char inside[sizeof bytes_] = {};
      if (!bytes.empty()) std::memcpy(inside, bytes.data(), bytes.size());
      inside[kTag] = static_cast<char>(bytes.size());
      release();
      std::memcpy(bytes_, inside, sizeof bytes_);
      return;
    }
    const std::size_t size = bytes.size();
    char* grown = static_cast<char*>(::operator new(sizeof size + size));
    std::memcpy(grown, &size, sizeof size);
    std::memcpy(grown + sizeof size, bytes.data(), size);
    release();
    std::memcpy(bytes_, &grown, sizeof grown);
    bytes_[kTag] = static_cast<char>(kHeap);
  }

  std::string_view view() const {
    if (!onHeap()) return {bytes_, static_cast<unsigned char>(bytes_[kTag])};
    const char* heap = block();
    std::size_t size;
    std::memcpy(&size, heap, sizeof size);
    return {heap + sizeof size, size};
  }
  operator std::string_view() const { return view(); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  friend bool operator==(const JsonText& a, const JsonText& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const JsonText& a, std::string_view b) {
    return a.view() == b;
  }
  friend bool operator==(const JsonText& a, const std::string& b) {
    return a.view() == b;
  }
  friend bool operator==(const JsonText& a, const char* b) {
    return a.view() == b;
  }
  friend std::ostream& operator<<(std::ostream& out, const JsonText& text) {
    return out << text.view();
  }

 private:
  static constexpr std::size_t kTag = 15;  // inside length, or kHeap
  static constexpr unsigned char kHeap = 0xFF;
  bool onHeap() const {
    return static_cast<unsigned char>(bytes_[kTag]) == kHeap;
  }
  char* block() const {
    char* heap;
    std::memcpy(&heap, bytes_, sizeof heap);
    return heap;
  }
  void release() {
    if (onHeap()) ::operator delete(block());
    bytes_[kTag] = 0;
  }

  alignas(8) char bytes_[16] = {};
};

// The elements of an array or the members of an object: one pointer to a
// heap block that holds the size, the capacity, a pointer to an object's
// key index and then the items. An empty list owns no block. Copies are deep.
template <typename T>
struct JsonList {
  JsonList() = default;
  JsonList(const JsonList& other) {
    if (other.empty()) return;
    reserve(other.size());
    for (const T& item : other) {
      new (end()) T(item);
      ++header->size;
    }
    if (other.header->keyIndex)
      header->keyIndex =
          std::make_unique<std::vector<std::size_t>>(*other.header->keyIndex);
  }
  JsonList(JsonList&& other) noexcept : header(other.header) {
    other.header = nullptr;
  }
  JsonList& operator=(const JsonList& other) {
    if (this != &other) {
      JsonList copy(other);
      std::swap(header, copy.header);
    }
    return *this;
  }
  JsonList& operator=(JsonList&& other) noexcept {
    if (this != &other) {
      release();
      header = other.header;
      other.header = nullptr;
    }
    return *this;
  }
  ~JsonList() { release(); }

  std::size_t size() const { return header ? header->size : 0; }
  bool empty() const { return size() == 0; }
  T* begin() { return header ? items() : nullptr; }
  T* end() { return header ? items() + header->size : nullptr; }
  const T* begin() const { return header ? items() : nullptr; }
  const T* end() const { return header ? items() + header->size : nullptr; }
  T& operator[](std::size_t i) { return items()[i]; }
  const T& operator[](std::size_t i) const { return items()[i]; }
  T& back() { return items()[header->size - 1]; }

  // Makes room for `count` items without moving them again.
  void reserve(std::size_t count) {
    if (count <= (header ? header->capacity : 0)) return;
    Header* grown = static_cast<Header*>(
        ::operator new(sizeof(Header) + count * sizeof(T)));
    new (grown) Header{};
    grown->capacity = count;
    if (header) {
      T* from = items();
      T* to = reinterpret_cast<T*>(grown + 1);
      for (std::size_t i = 0; i < header->size; ++i) {
        new (to + i) T(std::move(from[i]));
        from[i].~T();
      }
      grown->size = header->size;
      grown->keyIndex = std::move(header->keyIndex);
      header->size = 0;
      release();
    }
    header = grown;
  }
  void push_back(T&& item) {
    std::size_t capacity = header ? header->capacity : 0;
    if (size() == capacity) reserve(capacity < 4 ? 4 : capacity * 2);
    new (end()) T(std::move(item));
    ++header->size;
  }

  // An object's key index (see json_value.cpp); null until made.
  const std::vector<std::size_t>* keyIndex() const {
    return header ? header->keyIndex.get() : nullptr;
  }
  std::vector<std::size_t>* keyIndex() {
    return header ? header->keyIndex.get() : nullptr;
  }
  // Returns the key index, making an empty one first when there is none.
  // The list must own a block.
  std::vector<std::size_t>& makeKeyIndex() {
    if (!header->keyIndex)
      header->keyIndex = std::make_unique<std::vector<std::size_t>>();
    return *header->keyIndex;
  }

 private:
  struct Header {
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::unique_ptr<std::vector<std::size_t>> keyIndex;
  };
  T* items() const {
    static_assert(sizeof(Header) % alignof(T) == 0);
    return reinterpret_cast<T*>(header + 1);
  }
  void release() {
    if (!header) return;
    for (std::size_t i = 0; i < header->size; ++i) items()[i].~T();
    header->~Header();
    ::operator delete(header);
    header = nullptr;
  }

  Header* header = nullptr;
};

// One node of a JSON tree (48 bytes). Only the fields of its kind are
// meaningful.
struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolValue = false;  // Bool
  bool unquoted = false;   // String: a raw number, written bare
  union {
    std::int64_t intValue = 0;  // Int
    double floatValue;          // Float
  };
  JsonText text;                 // String: any bytes
  JsonList<JsonValue> elements;  // Array, in document order
  // Object: the member table in first-insertion order, keys unique, with
  // a hash index over the keys once it is large.
  JsonList<JsonMember> members;
};

struct JsonMember {
  JsonText key;
  JsonValue value;
};

static_assert(sizeof(JsonText) == 16);

// The object member count above which lookups go through the key index.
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
const JsonList<JsonMember>& jsonMembers(const JsonValue& value);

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
