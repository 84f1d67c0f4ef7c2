// Containers for secret bytes, and the means to wipe the storage of standard ones: each overwrites
// its whole storage with zeros before release, by writes the compiler cannot drop (sodium_memzero).
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velmor {

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() noexcept { bytes_.fill(0); }
  // Move-only, so that a key is never copied by accident: a move takes the bytes over and wipes
  // the source, leaving one live copy.
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretArray() { wipe(); }

  void wipe() noexcept { sodium_memzero(bytes_.data(), N); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const noexcept { return std::span<const std::uint8_t, N>(bytes_); }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// A growable byte buffer for secrets. Growing moves the content into a new allocation and wipes
// the old one; clear() and the destructor wipe the whole capacity, the spare part first.
class SecretBuffer {
 public:
  SecretBuffer() noexcept = default;
  explicit SecretBuffer(std::size_t capacity) { reserve(capacity); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~SecretBuffer() { release(); }

  // The longest content: every length is checked against it before it is added to another, so no
  // sum of lengths wraps around.
  static constexpr std::size_t max_size() noexcept { return std::numeric_limits<std::ptrdiff_t>::max(); }

  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > max_size()) throw std::length_error(kTooLong);
    auto* fresh = new std::uint8_t[capacity];
    const std::size_t n = size_;
    if (n != 0) std::memcpy(fresh, data_, n);
    release_storage();
    data_ = fresh;
    size_ = n;
    capacity_ = capacity;
  }

  void push_back(std::uint8_t b) {
    if (size_ == capacity_) reserve(std::max(grown(1), kFirstCapacity));
    data_[size_++] = b;
  }

  // On a length that does not fit, throws std::length_error and leaves the content as it was.
  void append(const void* bytes, std::size_t n) {
    if (n > capacity_ - size_) reserve(grown(n));
    if (n != 0) std::memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }

  // Sets the content's length to n: new bytes are zero, bytes that fall away are wiped.
  void resize(std::size_t n) {
    if (n <= size_) {
      truncate(n);
      return;
    }
    reserve(n);
    std::memset(data_ + size_, 0, n - size_);
    size_ = n;
  }

  // Shrinks the content to n bytes, wiping what falls away.
  void truncate(std::size_t n) noexcept {
    if (n >= size_) return;
    sodium_memzero(data_ + n, size_ - n);
    size_ = n;
  }

  // Wipes the whole capacity (spare bytes first, then the content) and keeps the allocation.
  void clear() noexcept {
    if (data_ == nullptr) return;
    sodium_memzero(data_ + size_, capacity_ - size_);
    sodium_memzero(data_, size_);
    size_ = 0;
  }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

 private:
  static constexpr std::size_t kFirstCapacity = 32;  // for content added a byte at a time
  static constexpr const char* kTooLong = "SecretBuffer too long";

  // The capacity for n more bytes: at least double the current one, so that content added a byte at a
  // time is copied (and wiped) only a logarithmic number of times.
  std::size_t grown(std::size_t n) const {
    if (n > max_size() - size_) throw std::length_error(kTooLong);
    const std::size_t doubled = capacity_ > max_size() / 2 ? max_size() : capacity_ * 2;
    return std::max(size_ + n, doubled);
  }

  void release_storage() noexcept {
    if (data_ == nullptr) return;
    clear();
    delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
  }
  void release() noexcept { release_storage(); }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An allocator for the storage of standard containers and Beast buffers that may hold secret bytes.
// Every block is wiped as it is given back, including the one a container leaves behind when it grows
// and moves its content, which no wipe by the container's owner can reach.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* block, std::size_t n) noexcept {
    sodium_memzero(block, n * sizeof(T));
    std::allocator<T>().deallocate(block, n);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Zeroes the whole storage of a standard string, its spare capacity included (what a shorter text left
// there), and leaves it empty with its allocation: for the strings that a library fills or hands over,
// an HTTP body or a JSON field, once they have held a secret.
template <class String>
void wipe_string(String& text) noexcept {
  // Within the capacity, resize() moves nothing, and makes every byte of the storage part of the text.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace velmor
