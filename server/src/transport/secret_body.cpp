#include "transport/secret_body.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmor::transport {

SecretBody::value_type::value_type(value_type&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBody::value_type& SecretBody::value_type::operator=(value_type&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBody::value_type::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) {
    // At least double, so that a body trickled in small pieces moves (and is wiped) a logarithmic
    // number of times; a body that arrives at once gets a block of its size.
    const std::size_t doubled = capacity_ > max_size() / 2 ? max_size() : capacity_ * 2;
    const std::size_t capacity = std::max(size_ + bytes.size(), doubled);
    auto fresh = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(fresh.get(), data_.get(), size_);
    const std::size_t size = size_;
    release();
    data_ = std::move(fresh);
    size_ = size;
    capacity_ = capacity;
  }
  if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBody::value_type::release() noexcept {
  if (data_) sodium_memzero(data_.get(), size_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace velmor::transport
