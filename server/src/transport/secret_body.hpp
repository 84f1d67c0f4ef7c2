// The body of a request as the parser reads it, for bodies that may carry a password: its storage
// follows the bytes that arrive, never the length a header declares, and every byte written into it
// is wiped before its storage is freed.
#pragma once

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

namespace velmor::transport {

// A Beast body (reader only: requests are read, never written).
struct SecretBody {
  // The bytes of one body, in storage never more than twice their size. Storage past size() is never
  // written, so wiping the content wipes all the storage ever held, as it moves to a larger block and
  // when it is freed, while capacity that no byte reached stays untouched (a wipe would bring its
  // pages into resident memory for nothing).
  class value_type {
   public:
    value_type() noexcept = default;
    value_type(value_type&& other) noexcept;
    value_type& operator=(value_type&& other) noexcept;
    value_type(const value_type&) = delete;
    value_type& operator=(const value_type&) = delete;
    ~value_type() { release(); }

    // Every length is checked against it before it is added to another.
    static constexpr std::size_t max_size() noexcept { return std::numeric_limits<std::ptrdiff_t>::max(); }

    // Adds `bytes` to the content; the caller has checked that they fit max_size() - size().
    void append(std::string_view bytes);

    std::string_view view() const noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

   private:
    void release() noexcept;

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  static std::uint64_t size(const value_type& body) noexcept { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // A declared length reserves nothing: a peer may declare the limit and send one byte.
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t extra = boost::beast::buffer_bytes(buffers);
      if (extra > value_type::max_size() - body_.size()) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
        body_.append(std::string_view(static_cast<const char*>(piece.data()), piece.size()));
      }
      ec = {};
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace velmor::transport
