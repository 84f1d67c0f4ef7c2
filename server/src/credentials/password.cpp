// Operator password hashes as Argon2 PHC strings, and the SHA-256 digest of enrollment tokens.
// The PHC parser is our own so that exactly the accepted forms verify; libargon2 only computes.
#include "credentials/password.hpp"

#include <argon2.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/pages.hpp"
#include "secret.hpp"

namespace velmor {

const std::string_view DUMMY_PASSWORD_HASH =
    "$argon2id$v=19$m=19456,t=2,p=1$pX7vKq3LmZ8wRt5N$Jd82KsPq0VnW4xLm7RtY5bHc1GfZ9uEo3iSa6yNw2Qc";

namespace {

constexpr std::uint32_t kMemoryKib = 19456;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kHashPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";

constexpr std::size_t kMaxHashBytes = 64;

struct Argon2Settings {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t m_cost = kMemoryKib;
  std::uint32_t t_cost = kPasses;
  std::uint32_t lanes = kLanes;
};

// The working memory (19 MiB for our own hashes) comes from the kernel, and all of it has gone back to
// the kernel whenever no check is running: from malloc, each handler thread's arena kept it once freed,
// and the server's resident memory stayed that much higher after the first logins. While checks
// overlap (a burst of logins), a finished check's memory goes to the next one instead, which saves the
// kernel clearing fresh pages for every check. libargon2 wipes the memory before it calls the free
// callback (with no way to switch that off from outside), so memory is kept and given back wiped.
class WorkingMemory {
 public:
  std::uint8_t* take(std::size_t bytes) noexcept {
    {
      const std::lock_guard lock(mutex_);
      ++running_;
      for (Idle** link = &idle_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->bytes == bytes) {
          Idle* found = *link;
          *link = found->next;
          return reinterpret_cast<std::uint8_t*>(found);
        }
      }
    }
    auto* memory = static_cast<std::uint8_t*>(platform::map_pages(bytes));
    if (memory == nullptr) end_check(nullptr, 0);
    return memory;
  }

  // Ends a check whose memory (if any) is no longer used.
  void end_check(std::uint8_t* memory, std::size_t bytes) noexcept {
    Idle* released = nullptr;
    {
      const std::lock_guard lock(mutex_);
      if (memory != nullptr) idle_ = new (memory) Idle{idle_, bytes};
      if (--running_ == 0) released = std::exchange(idle_, nullptr);
    }
    while (released != nullptr) {
      const Idle idle = *released;
      platform::unmap_pages(released, idle.bytes);
      released = idle.next;
    }
  }

  PasswordMemory state() noexcept {
    const std::lock_guard lock(mutex_);
    PasswordMemory state{.checks_running = running_};
    for (const Idle* idle = idle_; idle != nullptr; idle = idle->next) state.bytes_kept += idle->bytes;
    return state;
  }

 private:
  // An idle buffer keeps the list's link in its own first bytes (every buffer is far larger).
  struct Idle {
    Idle* next;
    std::size_t bytes;
  };

  std::mutex mutex_;
  std::size_t running_ = 0;
  Idle* idle_ = nullptr;
};

WorkingMemory& working_memory() {
  static WorkingMemory memory;
  return memory;
}

int allocate_working_memory(std::uint8_t** memory, std::size_t bytes) {
  *memory = working_memory().take(bytes);
  return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void free_working_memory(std::uint8_t* memory, std::size_t bytes) { working_memory().end_check(memory, bytes); }

// Runs on the calling thread only (threads = 1): the lanes are computed one after the other, which
// gives the same output as a parallel run.
int compute_argon2(const Argon2Settings& s, std::string_view password, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> ad, std::span<std::uint8_t> out) {
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads these buffers; its interface lacks the const.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.ad = ad.empty() ? nullptr : const_cast<std::uint8_t*>(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = s.t_cost;
  ctx.m_cost = s.m_cost;
  ctx.lanes = s.lanes;
  ctx.threads = 1;
  ctx.version = s.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = allocate_working_memory;
  ctx.free_cbk = free_working_memory;
  return argon2_ctx(&ctx, s.type);
}

std::string encode_unpadded(std::span<const std::uint8_t> bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Canonical unpadded standard base64 only: no "=", no stray characters, unused low bits zero.
std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text) {
  for (char c : text) {
    if (!is_base64_char(c)) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 1);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// A PHC decimal: digits only, no sign, no leading zero, within 32 bits.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

bool is_ident(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

struct ParsedHash {
  Argon2Settings settings;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> ad;
  std::vector<std::uint8_t> hash;
};

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool parse_params(std::string_view field, Argon2Settings& s, std::vector<std::uint8_t>& ad) {
  bool seen_m = false, seen_t = false, seen_p = false, seen_keyid = false, seen_data = false;
  for (std::string_view pair : split(field, ',')) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    if (!is_ident(name)) return false;
    if (name == "m" || name == "t" || name == "p") {
      bool& seen = name == "m" ? seen_m : name == "t" ? seen_t : seen_p;
      const auto number = parse_decimal(value);
      if (seen || !number) return false;
      seen = true;
      (name == "m" ? s.m_cost : name == "t" ? s.t_cost : s.lanes) = *number;
    } else if (name == "keyid" || name == "data") {
      bool& seen = name == "keyid" ? seen_keyid : seen_data;
      auto bytes = decode_unpadded(value);
      if (seen || !bytes) return false;
      seen = true;
      // Without a configured secret key the key identifier has nothing to select; only the
      // associated data enters the computation.
      if (name == "data") ad = std::move(*bytes);
    } else {
      return false;
    }
  }
  return true;
}

std::optional<ParsedHash> parse_phc(std::string_view phc) {
  const std::vector<std::string_view> fields = split(phc, '$');
  // fields[0] is what precedes the leading "$" and must be empty.
  if (fields.size() < 2 || !fields[0].empty() || !is_ident(fields[1])) return std::nullopt;

  ParsedHash parsed;
  if (fields[1] == "argon2id") {
    parsed.settings.type = Argon2_id;
  } else if (fields[1] == "argon2i") {
    parsed.settings.type = Argon2_i;
  } else if (fields[1] == "argon2d") {
    parsed.settings.type = Argon2_d;
  } else {
    return std::nullopt;
  }

  std::size_t next = 2;
  if (next < fields.size() && fields[next].starts_with("v=")) {
    const auto version = parse_decimal(fields[next].substr(2));
    if (!version || (*version != ARGON2_VERSION_13 && *version != ARGON2_VERSION_10)) return std::nullopt;
    parsed.settings.version = *version;
    ++next;
  }
  if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
    if (!parse_params(fields[next], parsed.settings, parsed.ad)) return std::nullopt;
    ++next;
  }
  // Exactly a salt and a hash must remain.
  if (fields.size() - next != 2) return std::nullopt;
  const std::string_view salt_text = fields[next];
  if (salt_text.size() < 4 || salt_text.size() > 64) return std::nullopt;
  auto salt = decode_unpadded(salt_text);
  auto hash = decode_unpadded(fields[next + 1]);
  if (!salt || salt->size() < 8 || !hash || hash->size() < 10 || hash->size() > kMaxHashBytes) return std::nullopt;
  parsed.salt = std::move(*salt);
  parsed.hash = std::move(*hash);

  const Argon2Settings& s = parsed.settings;
  if (s.t_cost < 1 || s.lanes < 1 || s.lanes > 0xFFFFFF || s.m_cost < 8 ||
      static_cast<std::uint64_t>(s.m_cost) < 8 * static_cast<std::uint64_t>(s.lanes)) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

PasswordMemory password_memory() { return working_memory().state(); }

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

AppResult<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  std::array<std::uint8_t, kHashBytes> hash{};
  const int rc = compute_argon2(Argon2Settings{}, password, salt, {}, hash);
  if (rc != ARGON2_OK) return err(AppError(std::string("argon2: ") + argon2_error_message(rc)));

  std::string phc(kHashPrefix);
  phc += encode_unpadded(salt);
  phc += '$';
  phc += encode_unpadded(hash);
  return phc;
}

bool verify_password(std::string_view password, std::string_view phc) {
  const std::optional<ParsedHash> parsed = parse_phc(phc);
  if (!parsed) return false;
  SecretArray<kMaxHashBytes> computed;
  const std::span<std::uint8_t> out(computed.data(), parsed->hash.size());
  if (compute_argon2(parsed->settings, password, parsed->salt, parsed->ad, out) != ARGON2_OK) return false;
  // Equal lengths by construction; the comparison time must not depend on where they differ.
  return sodium_memcmp(out.data(), parsed->hash.data(), out.size()) == 0;
}

}  // namespace velmor
