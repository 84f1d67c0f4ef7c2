// The schemas of the escrow records and their decoding entry points.
#include "records.hpp"

#include "json/record.hpp"

namespace velmor {

// Inside a specialisation, field() and record() are found in strict_json's own scope.
template <>
struct strict_json::Schema<EscrowMetadata> {
  static constexpr auto value = record<EscrowMetadata>(
      "struct EscrowMetadata", field<&EscrowMetadata::volume_id>("volume_id"),
      field<&EscrowMetadata::created_unix>("created_unix"), field<&EscrowMetadata::hostname>("hostname"),
      field<&EscrowMetadata::username>("username"), field<&EscrowMetadata::os>("os"),
      field<&EscrowMetadata::device_label>("device_label"), field<&EscrowMetadata::device_model>("device_model"),
      field<&EscrowMetadata::device_serial>("device_serial"), field<&EscrowMetadata::device_size>("device_size"),
      field<&EscrowMetadata::app_version>("app_version"));
};

// Schema<EscrowMetadata> must be specialised before this one, because the metadata member is
// decoded through it and an explicit specialisation has to precede its first use.
template <>
struct strict_json::Schema<EscrowSubmission> {
  static constexpr auto value =
      record<EscrowSubmission>("struct EscrowSubmission", field<&EscrowSubmission::metadata>("metadata"),
                               field<&EscrowSubmission::sealed>("sealed"));
};

// Each field name is the JSON key matched to its member; recovery_key is the secret that
// open_sealed returns.
template <>
struct strict_json::Schema<EscrowSecret> {
  static constexpr auto value = record<EscrowSecret>(
      "struct EscrowSecret", field<&EscrowSecret::version>("version"), field<&EscrowSecret::volume_id>("volume_id"),
      field<&EscrowSecret::recovery_key>("recovery_key"), field<&EscrowSecret::created_unix>("created_unix"));
};

// The body is read in place.
Result<EscrowSubmission, JsonDecodeError> decode_escrow_submission(std::string_view body) {
  return strict_json::decode<EscrowSubmission>(body);
}

// The view aliases the caller's plaintext bytes without copying, so they must outlive the call.
// open_sealed wipes them afterwards, and on failure it also wipes the error's message and path,
// since these may quote the plaintext.
Result<EscrowSecret, JsonDecodeError> decode_escrow_secret(std::span<const std::uint8_t> plaintext) {
  return strict_json::decode<EscrowSecret>(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
}

}  // namespace velmor
