// The body buffer's mapping: made, grown by moving its pages, and unmapped.
#include "http_fetch/body_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "process_frame/process_frame.h"

namespace lsr {

namespace {

// Returns a mapping of `capacity` bytes holding the bytes of `data` (a
// mapping of `oldCapacity` bytes, or none), moved rather than copied.
// Exhausted memory is handled as operator new handles it: the new handler
// runs (the program's ends the process), else std::bad_alloc is thrown.
char* growMapping(char* data, std::size_t oldCapacity, std::size_t capacity) {
  while (true) {
    void* mapped = data == nullptr
                       ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : ::mremap(data, oldCapacity, capacity, MREMAP_MAYMOVE);
    if (mapped != MAP_FAILED) return static_cast<char*>(mapped);
    memoryExhausted();
  }
}

// The first mapping of a body; later ones at least double it.
constexpr std::size_t kFirstMapping = 64 * 1024;

}  // namespace

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

BodyBuffer::~BodyBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

std::string_view BodyBuffer::view() const& noexcept {
  // An empty buffer has no mapping; its view still points somewhere, as a
  // string's does, so that readers may hand it to the C byte functions.
  if (data_ == nullptr) return std::string_view("", 0);
  return std::string_view(data_, size_);
}

void appendBytes(BodyBuffer& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > buffer.capacity_ - buffer.size_) {
    // No mapping comes near half the address space (mremap fails first),
    // so the doubling cannot overflow.
    std::size_t capacity = std::max(kFirstMapping, buffer.capacity_ * 2);
    while (capacity - buffer.size_ < bytes.size()) capacity *= 2;
    buffer.data_ = growMapping(buffer.data_, buffer.capacity_, capacity);
    buffer.capacity_ = capacity;
  }
  std::memcpy(buffer.data_ + buffer.size_, bytes.data(), bytes.size());
  buffer.size_ += bytes.size();
}

void shrinkToFit(BodyBuffer& buffer) noexcept {
  // A mapping exists only once a byte has come.
  if (buffer.data_ == nullptr) return;
  const std::size_t page = systemPageSize();
  std::size_t fitted = (buffer.size_ + page - 1) / page * page;
  if (fitted >= buffer.capacity_) return;
  // Shrinking in place moves nothing; the pages past the end go back.
  if (::mremap(buffer.data_, buffer.capacity_, fitted, 0) != MAP_FAILED)
    buffer.capacity_ = fitted;
}

}  // namespace lsr
