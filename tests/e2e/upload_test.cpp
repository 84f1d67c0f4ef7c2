// The escrow upload end to end: the real binary, uploads sealed with libsodium to the server's key,
// answers read over HTTP, rows read from the database file, log lines read from standard output.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sodium.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"
#include "helpers/store.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace client;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A volume id other than kVolume. The "another volume" refusal seals a secret naming it while the
// metadata still names kVolume, and that mismatch alone must be refused.
constexpr char kOtherVolume[] = "9b2c1d4e-0000-4a5b-8c7d-112233445566";

// Refusal bodies are compared byte for byte, so the server's wording, key order and spacing must
// match exactly. kBadToken goes with every 401 and kBadContent with every content refusal.
constexpr char kBadToken[] = R"({"error":"token di registrazione non valido"})";
constexpr char kBadContent[] = R"({"error":"contenuto sigillato non valido"})";

// Content-Type goes first, then the caller's headers in their given order. Repeated names are
// kept, so a case can send two Authorization headers. serialize adds Content-Length, because
// auto_length stays true and the method is POST.
HttpRequest upload(std::string body, Headers headers, std::string content_type = "application/json") {
  HttpRequest request;
  request.method = "POST";
  request.target = "/api/v1/escrow";
  request.headers.emplace_back("Content-Type", std::move(content_type));
  for (auto& h : headers) request.headers.push_back(std::move(h));
  request.body = std::move(body);
  return request;
}

// One server for the whole suite; the cases that change the database or the configuration start
// their own.
class UploadTest : public ::testing::Test {
 protected:
  // shared_ is static, so one server lives from the first SetUp until every case in the suite has
  // run. Resetting it here stops that server.
  static void TearDownTestSuite() { shared_.reset(); }

  // The server starts lazily on the first case and then serves every later case. Its database
  // keeps rows between cases, so checks find rows by receipt id or compare counts taken before and
  // after.
  void SetUp() override {
    if (!shared_) shared_ = std::make_unique<ServerFixture>();
  }

  static ServerFixture& server() { return *shared_; }
  // Reads shared_, so it is only valid after SetUp has created the server.
  static Headers auth() { return {{"Authorization", "Bearer " + shared_->token()}}; }
  // The secret names `volume` and the fixture's recovery key and is sealed to the running server's
  // public key. Passing another volume builds a well-sealed secret that disagrees with the
  // metadata.
  static std::string good_sealed(const std::string& volume = kVolume) {
    return seal_to(shared_->public_key(), secret_json(volume, kRecoveryKey));
  }
  static HttpResponse post(const HttpRequest& request) { return http_request(shared_->port(), request); }
  // Opens the server's database file directly, so rows can be checked exactly as the server wrote
  // them.
  static Store store() { return Store(shared_->database_path()); }

 private:
  static inline std::unique_ptr<ServerFixture> shared_;
};

TEST_F(UploadTest, StoredUploadAnswersReceiptAndLeavesRowAuditAndLogLine) {
  // Surrounding white space opens like the bare text and is stored as received.
  const std::string sealed = " " + good_sealed() + "\n";
  // The upper-case volume id is stored as kVolume, which the row check below proves, so the server
  // stores ids in one canonical form.
  auto meta = metadata("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  // 18446744073709551615 is 2^64-1, the largest u64. The row reads it back as "-1", the same 64
  // bits taken as a signed integer.
  meta["created_unix"] = 18446744073709551615ULL;

  const HttpResponse first = post(upload(submission(meta, sealed), auth()));
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  // The whole body must be the one receipt key holding a positive integer with no leading zero.
  ASSERT_TRUE(std::regex_match(first.body, std::regex(R"(\{"receipt":[1-9][0-9]*\})"))) << first.body;
  // dump() of a JSON number is its decimal text, which is spliced straight into the SQL below.
  const std::string receipt = json::parse(first.body)["receipt"].dump();

  // The row is found by its receipt, because the shared database may hold rows from other cases.
  const Rows rows = store().query(
      "SELECT volume_id, created_unix, hostname, username, os, device_label, device_model, device_serial, "
      "device_size, app_version, client_ip, sealed FROM escrow WHERE id=" +
      receipt);
  ASSERT_EQ(rows.size(), 1u);
  // sealed is compared with its added space and newline, so the text is stored exactly as
  // received. client_ip is the loopback address because the default configuration does not trust
  // forwarding headers.
  EXPECT_EQ(rows[0], (std::vector<std::string>{kVolume, "-1", "PC-UFFICIO-07", "mrossi", "Windows 11 Pro 23H2",
                                               "C:", "Samsung SSD 980", "S64ANX0T123456", "500107862016", "2.4.1",
                                               "127.0.0.1", sealed}));

  // The newest audit row is the one this upload wrote. Its detail is built from username, hostname
  // and device label.
  const Rows audit = store().query("SELECT actor, action, target, detail, ip FROM audit ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0],
            (std::vector<std::string>{"client", "escrow-stored", kVolume, "mrossi@PC-UFFICIO-07 C:", "127.0.0.1"}));

  // The match starts at the space before the level, so whatever precedes it on the line is
  // ignored. The appended "\n" below requires that nothing follows the volume id.
  const std::string line = std::string(" INFO velmor_escrow::web: chiave di ripristino archiviata volume=") + kVolume;
  // wait_for_output rereads the output file until the line appears, the process exits or the time
  // limit passes.
  EXPECT_TRUE(server().process().wait_for_output(line + "\n")) << server().out();

  // The same volume again is a second record with a later receipt.
  const HttpResponse second = post(upload(submission(metadata(), good_sealed()), auth()));
  ASSERT_EQ(second.status, 201) << second.body;
  EXPECT_GT(json::parse(second.body)["receipt"].get<long long>(), json::parse(first.body)["receipt"].get<long long>());
  // A count of exactly 2 assumes no earlier case stored kVolume. This case is declared first, and
  // gtest runs cases in declaration order unless shuffling is enabled.
  EXPECT_EQ(store().scalar(std::string("SELECT count(*) FROM escrow WHERE volume_id='") + kVolume + "'"), "2");

  // The recovery key in both of its forms, the token and the token's digest must appear in no log
  // stream and no response body.
  for (const std::string& text : {server().out(), server().err(), first.body, second.body}) {
    EXPECT_EQ(text.find(kRecoveryDigits), std::string::npos);
    EXPECT_EQ(text.find(kRecoveryKey), std::string::npos);
    EXPECT_EQ(text.find(server().token()), std::string::npos);
    EXPECT_EQ(text.find(server().token_sha256()), std::string::npos);
  }
}

TEST_F(UploadTest, RefusalsAnswerAuditAndWriteNoLogLine) {
  const std::string token = server().token();
  // A box sealed to this fresh key pair cannot be opened with the server's secret key.
  std::array<std::uint8_t, 32> other_pk{}, other_sk{};
  crypto_box_keypair(other_pk.data(), other_sk.data());

  // `detail` is the audit detail expected for the refusal. Every case, including the 401 ones,
  // must leave one audit row naming kVolume.
  struct Case {
    const char* name;
    Headers headers;
    std::string sealed;
    int status;
    const char* body;
    const char* detail;
  };
  // The token cases show that only the exact prefix "Bearer " with one space is accepted, that the
  // prefix is case-sensitive, and that a later header is never consulted. Because a wrong token
  // with unsealed content still gets 401, the token is checked before the content is opened. Every
  // content failure gets the same 400 body and detail, whatever the cause.
  const std::vector<Case> cases = {
      {"no Authorization", {}, good_sealed(), 401, kBadToken, "token non valido"},
      {"lower-case prefix", {{"Authorization", "bearer " + token}}, good_sealed(), 401, kBadToken, "token non valido"},
      {"prefix without space",
       {{"Authorization", "Bearer" + token}},
       good_sealed(),
       401,
       kBadToken,
       "token non valido"},
      {"second space", {{"Authorization", "Bearer  " + token}}, good_sealed(), 401, kBadToken, "token non valido"},
      {"prefix alone", {{"Authorization", "Bearer "}}, good_sealed(), 401, kBadToken, "token non valido"},
      {"unknown token",
       {{"Authorization", "Bearer " + std::string(64, 'a')}},
       good_sealed(),
       401,
       kBadToken,
       "token non valido"},
      {"digest as token",
       {{"Authorization", "Bearer " + server().token_sha256()}},
       good_sealed(),
       401,
       kBadToken,
       "token non valido"},
      {"non-ASCII byte",
       {{"Authorization", "Bearer " + token + "\xc3\xa9"}},
       good_sealed(),
       401,
       kBadToken,
       "token non valido"},
      {"good token only in second header",
       {{"Authorization", "Bearer x"}, {"Authorization", "Bearer " + token}},
       good_sealed(),
       401,
       kBadToken,
       "token non valido"},
      {"wrong token, content never opened",
       {{"Authorization", "Bearer x"}},
       "not sealed",
       401,
       kBadToken,
       "token non valido"},
      {"sealed to another key", auth(), seal_to(other_pk, secret_json(kVolume, kRecoveryKey)), 400, kBadContent,
       "contenuto non valido"},
      {"another volume", auth(), good_sealed(kOtherVolume), 400, kBadContent, "contenuto non valido"},
      {"47-digit recovery key", auth(), seal_to(server().public_key(), secret_json(kVolume, std::string(47, '7'))), 400,
       kBadContent, "contenuto non valido"},
      {"letter in recovery key", auth(),
       seal_to(server().public_key(), secret_json(kVolume, std::string(47, '7') + "x")), 400, kBadContent,
       "contenuto non valido"},
      {"plaintext not a record", auth(), seal_to(server().public_key(), "{}"), 400, kBadContent,
       "contenuto non valido"},
      {"not base64", auth(), "%%%", 400, kBadContent, "contenuto non valido"},
      {"empty sealed text", auth(), "", 400, kBadContent, "contenuto non valido"},
  };

  // Taken once; no refusal in the loop may add an escrow row.
  const std::string escrow_count = store().scalar("SELECT count(*) FROM escrow");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only log output written after this offset is searched for this case.
    const std::size_t out_before = server().out().size();
    // coalesce turns an empty audit table into 0, so "id > 0" then selects every new row.
    const std::string last_audit = store().scalar("SELECT coalesce(max(id), 0) FROM audit");

    const HttpResponse res = post(upload(submission(metadata(), c.sealed), c.headers));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.header("Content-Type"), "application/json");

    // Exactly one new row is required: a refusal is audited once, never twice and never skipped.
    const Rows audit = store().query("SELECT actor, action, target, detail, ip FROM audit WHERE id > " + last_audit);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0], (std::vector<std::string>{"client", "escrow-rejected", kVolume, c.detail, "127.0.0.1"}));
    // Refusals leave an audit row but write no log line from the web module.
    EXPECT_EQ(server().out().substr(out_before).find("velmor_escrow::web"), std::string::npos);
  }
  EXPECT_EQ(store().scalar("SELECT count(*) FROM escrow"), escrow_count);
}

// This is the mirror of the "good token only in second header" refusal: the first Authorization
// header is the only one read, whether it is good or bad.
TEST_F(UploadTest, FirstAuthorizationHeaderWinsOverALaterWrongOne) {
  const HttpResponse res =
      post(upload(submission(metadata(), good_sealed()),
                  {{"Authorization", "Bearer " + server().token()}, {"Authorization", "Bearer x"}}));
  EXPECT_EQ(res.status, 201) << res.body;
}

TEST_F(UploadTest, AcceptedBodyFormsStoreTheVolumeInCanonicalForm) {
  // The values of metadata() in the object's iteration order, sent as a positional array. The
  // server must read this as the metadata fields in order.
  json meta_array = json::array();
  for (const auto& value : metadata()) meta_array.push_back(value);

  struct Case {
    const char* name;
    std::string body;
    std::string content_type = "application/json";
  };
  // Keeps every other field of metadata() and replaces only the volume text.
  auto with_volume = [&](const std::string& text) { return submission(metadata(text), good_sealed()); };
  // Every form must give 201 and store kVolume. This covers a positional metadata array or
  // submission array, UUIDs with or without hyphens, braces or an upper-case URN prefix, repeated
  // unknown keys, and JSON media types with a charset parameter or a +json suffix.
  const std::vector<Case> cases = {
      {"metadata as array", submission(meta_array, good_sealed())},
      {"submission as array", json::array({metadata(), good_sealed()}).dump()},
      {"upper-case hyphenated", with_volume("3F2504E0-4F89-11D3-9A0C-0305E82C3301")},
      {"32 digits", with_volume("3f2504e04f8911d39a0c0305e82c3301")},
      {"braced", with_volume("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}")},
      {"upper-case URN", with_volume("URN:UUID:3F2504E0-4F89-11D3-9A0C-0305E82C3301")},
      {"unknown keys, repeated",
       R"({"x":[1,{"y":null}],"metadata":)" + metadata().dump() + R"(,"x":2,"sealed":")" + good_sealed() + "\"}"},
      {"charset parameter", with_volume(kVolume), "application/json; charset=utf-8"},
      {"+json subtype", with_volume(kVolume), "application/vnd.velmor+json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse res = post(upload(c.body, auth(), c.content_type));
    ASSERT_EQ(res.status, 201) << res.body;
    const std::string id = json::parse(res.body)["receipt"].dump();
    EXPECT_EQ(store().scalar("SELECT volume_id FROM escrow WHERE id=" + id), kVolume);
  }
}

TEST_F(UploadTest, UndecodableBodiesGetTheFrameworkRejectionBeforeAnyStep) {
  // Bodies that are not well-formed JSON get 400 with head400. Well-formed JSON of the wrong shape
  // gets 422 with head422.
  const std::string head400 = "Failed to parse the request body as JSON: ";
  const std::string head422 = "Failed to deserialize the JSON body into the target type: ";
  auto meta_with = [](const char* key, json value) {
    json m = metadata();
    m[key] = std::move(value);
    return m;
  };
  // The sealed text is "s", which is never opened because decoding fails first.
  auto body_with = [&](const char* key, json value) { return submission(meta_with(key, std::move(value)), "s"); };
  // device_size written as given, for numbers that a JSON writer would not produce.
  auto size_text = [](const std::string& number) {
    // Replaces the 12 digits of device_size in the written body, for numbers a JSON writer would
    // not produce. Example: "0500107862016" gives a leading zero, and "18446744073709551616" gives
    // 2^64. The digits must occur in the body only as device_size.
    std::string body = submission(metadata(), "s");
    return body.replace(body.find("500107862016"), 12, number);
  };
  json nine = json::array();
  for (const auto& value : metadata()) nine.push_back(value);
  // eleven is copied while nine still has all ten elements, so after the erase below eleven has 11
  // elements and nine has 9.
  json eleven = nine;
  eleven.push_back("extra");
  nine.erase(nine.size() - 1);
  // The key differs from volume_id only in case. Keys are matched case-sensitively, so the field
  // counts as missing.
  json misnamed = metadata();
  misnamed.erase("volume_id");
  misnamed["Volume_id"] = kVolume;
  // The positional form with created_unix set to a string. The error path reports it as
  // metadata[1].
  json short_created = json::array();
  for (const auto& value : meta_with("created_unix", "x")) short_created.push_back(value);

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;  // the whole body before the position, or its start when `prefix_only`
    bool prefix_only = false;
  };
  // Syntax faults (empty, truncated, too many array elements, a leading zero) answer 400. Shape
  // faults (null, missing or duplicate fields, wrong types, a bad UUID) answer 422. A value above
  // 2^64-1 is read as floating point, so only the start of its message is fixed.
  const std::vector<Case> cases = {
      {"empty body", "", 400, head400 + "EOF while parsing a value"},
      {"cut short", "{\"metadata\":", 400, head400, true},
      {"eleven elements", submission(eleven, "s"), 400, head400, true},
      {"leading zero", size_text("0500107862016"), 400, head400, true},
      {"null body", "null", 422, head422 + "invalid type: null, expected struct EscrowSubmission"},
      {"null metadata", R"({"metadata":null,"sealed":"s"})", 422,
       head422 + "metadata: invalid type: null, expected struct EscrowMetadata"},
      {"nine elements", submission(nine, "s"), 422,
       head422 + "metadata: invalid length 9, expected struct EscrowMetadata with 10 elements"},
      {"missing sealed", R"({"metadata":)" + metadata().dump() + "}", 422, head422 + "missing field `sealed`"},
      {"volume_id key in another case", submission(misnamed, "s"), 422,
       head422 + "metadata: missing field `volume_id`"},
      {"sealed twice", R"({"sealed":"a","metadata":)" + metadata().dump() + R"(,"sealed":"b"})", 422,
       head422 + "duplicate field `sealed`"},
      {"negative size", body_with("device_size", -1), 422,
       head422 + "metadata.device_size: invalid value: integer `-1`, expected u64"},
      {"fractional size", body_with("device_size", 1.5), 422,
       head422 + "metadata.device_size: invalid type: floating point `1.5`, expected u64"},
      {"size above 2^64-1", size_text("18446744073709551616"), 422,
       head422 + "metadata.device_size: invalid type: floating point `", true},
      {"size as string", body_with("device_size", "5"), 422,
       head422 + "metadata.device_size: invalid type: string \"5\", expected u64"},
      {"volume as number", body_with("volume_id", 5), 422,
       head422 + "metadata.volume_id: invalid type: integer `5`, expected a formatted UUID string"},
      {"volume not a UUID", body_with("volume_id", "xyz"), 422,
       head422 + "metadata.volume_id: UUID parsing failed: ", true},
      {"hostname as boolean", body_with("hostname", true), 422,
       head422 + "metadata.hostname: invalid type: boolean `true`, expected a string"},
      {"array position in path", submission(short_created, "s"), 422,
       head422 + "metadata[1]: invalid type: string \"x\", expected u64"},
  };

  // Audit and escrow counts joined into one string, such as "12/5", so a single comparison after
  // the loop covers both tables.
  const std::string before =
      store().scalar("SELECT (SELECT count(*) FROM audit) || '/' || (SELECT count(*) FROM escrow)");
  const std::regex position(R"( at line [0-9]+ column [0-9]+$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A wrong token too: decoding comes first, so the answer is never 401.
    const HttpResponse res = post(upload(c.body, {{"Authorization", "Bearer x"}}));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    // Compares just the leading part of the body, as long as `message`.
    EXPECT_EQ(res.body.substr(0, c.message.size()), c.message) << res.body;
    if (!c.prefix_only) {
      // Without prefix_only, everything after `message` must be exactly the position suffix.
      EXPECT_TRUE(std::regex_match(res.body.substr(c.message.size()), position)) << res.body;
    }
  }

  // A Content-Type that is not JSON is refused with 415 before the body is read as JSON.
  const HttpResponse text_plain = post(upload(submission(metadata(), good_sealed()), auth(), "text/plain"));
  EXPECT_EQ(text_plain.status, 415);
  EXPECT_EQ(text_plain.body, "Expected request with `Content-Type: application/json`");

  // No decode failure and no 415 may write an audit or escrow row.
  EXPECT_EQ(store().scalar("SELECT (SELECT count(*) FROM audit) || '/' || (SELECT count(*) FROM escrow)"), before);
}

TEST_F(UploadTest, BodyLimitIs65536Bytes) {
  // resize pads with spaces after the closing brace, so the body stays valid JSON at exactly 65536
  // bytes. This assumes the unpadded submission is shorter than the limit.
  std::string body = submission(metadata(), good_sealed());
  body.resize(65536, ' ');
  const HttpResponse at_limit = post(upload(body, auth()));
  EXPECT_EQ(at_limit.status, 201) << at_limit.body;

  body.push_back(' ');
  const HttpResponse over = post(upload(body, auth()));
  // One byte over the limit, 65537 bytes, gets 413 with the framework's own plain message.
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
}

TEST(UploadConfig, DigestsAreComparedLowerCasedAndForwardedForIsTrustedWhenAsked) {
  // The fixture's token is listed only in upper case, after entries that can never match.
  ServerOptions options;
  // The server is not started yet, so its configuration can be rewritten first.
  options.start = false;
  options.extra_config = "trust_forwarded_for = true";
  ServerFixture server(options);
  std::string upper = server.token_sha256();
  // The fixture's digest turned to upper case. The cast through unsigned char keeps toupper
  // defined for every byte.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string config = server.default_config();
  const auto at = config.find(server.token_sha256());
  // Swaps the listed digest for its upper-case form, so a match proves the server lower-cases
  // digests before comparing.
  config.replace(at, upper.size(), upper);
  // Inserts "short" and 64 'z' characters, neither a 64-digit hex digest, ahead of the first
  // quoted entry of the first `["` list in the default configuration. The test relies on that list
  // being the token digests.
  config.replace(config.find("[\""), 2, "[\"short\", \"" + std::string(64, 'z') + "\", \"");
  server.write_config(config);
  server.start();

  const std::string sealed = seal_to(server.public_key(), secret_json(kVolume, kRecoveryKey));
  // The header has spaces around its first entry and a second entry after it. Both columns below
  // must hold only the first address, trimmed.
  const HttpResponse res = http_request(
      server.port(), upload(submission(metadata(), sealed), {{"Authorization", "Bearer " + server.token()},
                                                             {"X-Forwarded-For", " 203.0.113.7 , 10.0.0.1"}}));
  ASSERT_EQ(res.status, 201) << res.body;

  const Store store(server.database_path());
  EXPECT_EQ(store.scalar("SELECT client_ip FROM escrow"), "203.0.113.7");
  EXPECT_EQ(store.scalar("SELECT ip FROM audit WHERE action='escrow-stored'"), "203.0.113.7");
}

TEST(UploadStorage, StorageFailureAnswers500AndAuditFailureChangesNothing) {
  ServerFixture server;
  const Store store(server.database_path());
  const std::string sealed = seal_to(server.public_key(), secret_json(kVolume, kRecoveryKey));
  const HttpRequest good = upload(submission(metadata(), sealed), {{"Authorization", "Bearer " + server.token()}});

  // The record is stored but its audit row cannot be written: the client still gets its receipt.
  store.exec("CREATE TRIGGER block_audit BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'audit blocked'); END;");
  const HttpResponse stored = http_request(server.port(), good);
  // The record is stored and a receipt returned even though the audit insert failed.
  EXPECT_EQ(stored.status, 201) << stored.body;
  EXPECT_EQ(store.scalar("SELECT count(*) FROM escrow"), "1");
  EXPECT_EQ(store.scalar("SELECT count(*) FROM audit"), "0");
  // The refusal's own audit insert also fails, yet the answer stays 401.
  const HttpResponse refused =
      http_request(server.port(), upload(submission(metadata(), sealed), {{"Authorization", "Bearer x"}}));
  EXPECT_EQ(refused.status, 401);
  store.exec("DROP TRIGGER block_audit;");

  // With the escrow table gone the store step fails, giving 500 and an ERROR log line that carries
  // the database message.
  store.exec("DROP TABLE escrow;");
  const HttpResponse failed = http_request(server.port(), good);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"errore di archiviazione"})");
  EXPECT_TRUE(server.process().wait_for_output("ERROR velmor_escrow::web: db: no such table: escrow\n"))
      << server.out();
  // Still 0 after the trigger is dropped, so a failed store writes no audit row.
  EXPECT_EQ(store.scalar("SELECT count(*) FROM audit"), "0");

  // The health check needs no database.
  const HttpResponse health = http_get(server.port(), "/api/v1/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  EXPECT_EQ(health.body, R"({"status":"ok"})");
}

}  // namespace
}  // namespace velmor::test
