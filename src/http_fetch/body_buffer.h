// The bytes of a response body: gathered in a mapping of their own as they
// arrive, then handed whole to whoever reads the page.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace lsr {

// Body bytes gathered as they arrive, in a private anonymous mapping of
// their own. Growth doubles the mapping with mremap, which moves its pages
// instead of copying them, and pages not yet written cost no resident
// memory. Once complete, the mapping is cut down to the bytes' whole pages
// and the buffer handed over as it is (moved, never copied), so a body
// costs its size once in address space and its bytes are copied only once,
// on the way in. Move-only; a moved-from buffer is empty; the destructor
// unmaps it.
struct BodyBuffer {
  BodyBuffer() = default;
  BodyBuffer(BodyBuffer&& other) noexcept { *this = std::move(other); }
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  ~BodyBuffer();

  // Returns the gathered bytes: a view into the mapping, valid while the
  // buffer lives and is not appended to. Never fails.
  std::string_view view() const& noexcept;
  // Refused at compile time: the view of a temporary buffer would outlive
  // its mapping.
  std::string_view view() const&& = delete;

  // Returns the number of bytes gathered.
  std::size_t size() const noexcept { return size_; }

 private:
  friend void appendBytes(BodyBuffer& buffer, std::string_view bytes);
  friend void shrinkToFit(BodyBuffer& buffer) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;      // bytes gathered
  std::size_t capacity_ = 0;  // bytes mapped
};

// Appends `bytes`, doubling the mapping (at least) when they do not fit.
// Exhausted memory is handled as operator new handles it: the new handler
// runs (the program's ends the process), else std::bad_alloc is thrown; the
// buffer keeps what it held.
void appendBytes(BodyBuffer& buffer, std::string_view bytes);

// Gives back the pages of the mapping past the gathered bytes; appending
// afterwards grows it again. Never fails: a mapping the system does not
// shrink stays as it was.
void shrinkToFit(BodyBuffer& buffer) noexcept;

}  // namespace lsr
