/*
 * Runs the program's sign-config command in temporary directories and checks what it prints, the
 * package file it writes and how it reports each failure. The constants hold an RFC 8032 seed and
 * its public key, a minimal client file and the usage report. The expected fingerprint is computed
 * here from the public key, so the test does not rely on the program's own code for it.
 * signature_verifies rebuilds the signed message from its fields and checks the package signature
 * with libsodium. directory_snapshot records every regular file before and after a failing run, so
 * a test can prove the run wrote, removed and changed nothing.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "helpers/process.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;

// RFC 8032, section 7.1, TEST 1 as key texts: the seed and its public key.
const std::string kSeedText = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kSignerText = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// The fingerprint keygen-sign would print for that public key.
const std::string kSignerFingerprint = [] {
  // An Ed25519 public key is 32 bytes, so the buffer is sized exactly for the decoded key text.
  std::vector<std::uint8_t> pk(32);
  std::size_t len = 0;
  sodium_base642bin(pk.data(), pk.size(), kSignerText.data(), kSignerText.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  unsigned char d[32];
  // The fingerprint starts from the SHA-256 digest of the raw public key bytes, not of their
  // base64 text.
  crypto_hash_sha256(d, pk.data(), pk.size());
  std::string out;
  char hex[3];
  // Only the first 16 of the 32 digest bytes are shown, as uppercase hex, with a space after every
  // two bytes. For example, bytes AB CD EF 01 give "ABCD EF01", and the full result is eight
  // groups of four digits.
  for (int i = 0; i < 16; ++i) {
    if (i > 0 && i % 2 == 0) out += ' ';
    std::snprintf(hex, sizeof hex, "%02X", d[i]);
    out += hex;
  }
  return out;
}();

// Base64 text that the tests place in client files as a server_public_key the program accepts.
const std::string kServerKey = "qLK7HB8qUvXn4R9/cifkR1aUxeORZsuT1XyybpV7wFY=";
// The smallest client file that passes: the three required fields, each a non-empty string.
const std::string kClient =
    "server_url = \"https://escrow.esempio.it\"\nenrollment_token = \"tok\"\nserver_public_key = \"" + kServerKey +
    "\"\n";
// Whole report expected when operands are missing; the failure cases compare it exactly.
const std::string kUsage =
    "Error: uso: sign-config <client.toml> <file_chiave_firma> [organizzazione] [uscita.velmor-config]\n";

// Base64 never decodes to more bytes than it has characters, so a buffer of the text's size always
// fits the result. Invalid text gives an empty vector, which then fails the 64-byte size check in
// signature_verifies.
std::vector<std::uint8_t> b64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

// The signed message rebuilt from its four fields, independently of the program.
bool signature_verifies(const std::string& signature, std::uint64_t issued, const std::string& org,
                        const std::string& config) {
  // Each field is encoded as an 8-byte big-endian length, then its bytes, then one zero byte. For
  // example, "velmor-config/1" (15 bytes) becomes 00 00 00 00 00 00 00 0F, the 15 characters, and
  // 00. The fields go in this order: format, issued time as decimal text, organization, config.
  std::vector<std::uint8_t> m;
  for (const std::string& field : {std::string("velmor-config/1"), std::to_string(issued), org, config}) {
    for (int i = 7; i >= 0; --i)
      m.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(field.size()) >> (8 * i)));
    m.insert(m.end(), field.begin(), field.end());
    m.push_back(0);
  }
  const auto sig = b64_decode(signature);
  const auto pk = b64_decode(kSignerText);
  // Checking for the 64 bytes of an Ed25519 signature first keeps a short decode from being passed
  // to the verifier.
  return sig.size() == 64 && crypto_sign_verify_detached(sig.data(), m.data(), m.size(), pk.data()) == 0;
}

// Whole seconds since the epoch, used to bracket the issued_unix value the program writes.
std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Maps each regular file's path, relative to dir, to its contents, descending into subdirectories.
// Two equal snapshots mean no file was created, deleted or altered.
std::map<std::string, std::string> directory_snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  }
  return files;
}

TEST(SignConfigCommand, WritesTheSignedPackageAndPrintsItsPlaceAndSigner) {
  TempDir dir;
  // Comments, odd spacing, extra keys and a table must be signed exactly as they stand.
  const std::string client =
      "# client di prova\nserver_url   =  \"https://escrow.esempio.it\"  \r\n"
      "enrollment_token = \"   \"\nserver_public_key = \"" +
      kServerKey + "\"\n\n[extra]\nserver_url = 5\n";
  dir.write("client.toml", client);
  // Spaces before the key and a newline after it must be trimmed before the key is decoded.
  dir.write("firma.key", "  " + kSeedText + "\n");

  // The issued time must fall between these two readings, taken just before and just after the
  // run.
  const std::uint64_t before = now_unix();
  // An organization with a non-ASCII letter and quotes checks the JSON escaping of that field.
  const RunResult r = run({.args = {"sign-config", "client.toml", "firma.key", "Città \"Nord\""}, .cwd = dir.path()});
  const std::uint64_t after = now_unix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With no output operand, the package is named after the client file.
  EXPECT_EQ(r.out, "Pacchetto firmato: client.velmor-config\nImpronta del firmatario: " + kSignerFingerprint + "\n");

  const std::string file = read_file(dir / "client.velmor-config");
  // The header is fixed; issued_unix is read as the digits between it and the next ",\n".
  const std::string head = "{\n  \"format\": \"velmor-config/1\",\n  \"issued_unix\": ";
  ASSERT_TRUE(file.starts_with(head)) << file;
  const std::size_t comma = file.find(",\n", head.size());
  ASSERT_NE(comma, std::string::npos);
  const std::uint64_t issued = std::stoull(file.substr(head.size(), comma - head.size()));
  EXPECT_GE(issued, before);
  EXPECT_LE(issued, after);

  // The config text appears as a JSON string with its newline, carriage return and quotes escaped.
  // Everything else is kept byte for byte, including the comment, the extra spacing and the
  // [extra] table.
  const std::string middle =
      ",\n  \"organization\": \"Città \\\"Nord\\\"\",\n"
      "  \"config\": \"# client di prova\\nserver_url   =  \\\"https://escrow.esempio.it\\\"  \\r\\n"
      "enrollment_token = \\\"   \\\"\\nserver_public_key = \\\"" +
      kServerKey +
      "\\\"\\n\\n[extra]\\nserver_url = 5\\n\",\n"
      "  \"signer\": \"" +
      kSignerText + "\",\n  \"signature\": \"";
  ASSERT_EQ(file.substr(comma, middle.size()), middle) << file;
  const std::string rest = file.substr(comma + middle.size());
  // 64 signature bytes take 88 base64 characters (22 groups of 4), followed by the closing quote,
  // a newline and "}".
  ASSERT_EQ(rest.size(), 88u + 3u) << rest;
  EXPECT_TRUE(rest.ends_with("\"\n}"));
  // The signature must cover the client text as it was read, not its escaped JSON form.
  EXPECT_TRUE(signature_verifies(rest.substr(0, 88), issued, "Città \"Nord\"", client));
}

TEST(SignConfigCommand, DerivesTheOutputPathFromTheClientFileName) {
  // The output name replaces only the last extension of the operand, as typed. A leading dot
  // (".client") does not count as an extension, and a trailing empty one ("client.") is dropped. A
  // path with ".." keeps its written form.
  const struct {
    std::string client;
    std::string output;
  } cases[] = {
      {"client.toml", "client.velmor-config"}, {"a.b.toml", "a.b.velmor-config"},
      {"client", "client.velmor-config"},      {".client", ".client.velmor-config"},
      {"client.", "client.velmor-config"},     {"sub/../sub/client.toml", "sub/../sub/client.velmor-config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    TempDir dir;
    // The "sub" directory must exist so that "sub/../sub/client.toml" resolves on disk.
    fs::create_directory(dir / "sub");
    // The file is created at the normalized path; the command is still given the unnormalized
    // operand.
    dir.write(fs::path(c.client).lexically_normal().string(), kClient);
    dir.write("k", kSeedText);
    const RunResult r = run({.args = {"sign-config", c.client, "k"}, .cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Pacchetto firmato: " + c.output + "\n")) << r.out;
    EXPECT_TRUE(fs::exists(dir / c.output));
  }
}

TEST(SignConfigCommand, ExplicitOutputMayReplaceTheClientFileAndEmptyOrganizationIsNone) {
  TempDir dir;
  dir.write("client.toml", kClient);
  dir.write("k", kSeedText);
  // An empty organization, an output that overwrites the client file itself, and a sixth operand
  // that is accepted without error.
  const RunResult r =
      run({.args = {"sign-config", "client.toml", "k", "", "client.toml", "ignored"}, .cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Pacchetto firmato: client.toml\n"));
  const std::string file = read_file(dir / "client.toml");
  // An empty organization is still written, as an empty string.
  EXPECT_NE(file.find("\n  \"organization\": \"\",\n"), std::string::npos) << file;
  // An explicit output means no file is written under the default name.
  EXPECT_FALSE(fs::exists(dir / "client.velmor-config"));
}

TEST(SignConfigCommand, FailuresReportTheirStepAndLeaveNoFile) {
  // Valid key text wrapped in a tab and a space, so that only the failure under test can fail.
  const std::string good_key = "\t" + kSeedText + " \n";
  // The byte 0xFF never appears in well-formed UTF-8.
  const std::string invalid_utf8 = "server_url = \"\xff\"\n";
  // The operating system's text for a missing file, indented under "Caused by".
  const std::string missing = "    No such file or directory (os error 2)\n";
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string err;  // the whole report, or its beginning when it ends in "..."
  } cases[] = {
      {"no operand", {}, {}, kUsage},
      {"only the client file", {"client.toml"}, {{"client.toml", kClient}}, kUsage},
      {"client file missing",
       {"nessuno.toml", "k"},
       {{"k", good_key}},
       "Error: lettura nessuno.toml\n\nCaused by:\n" + missing},
      {"client file not UTF-8",
       {"client.toml", "k"},
       {{"client.toml", invalid_utf8}, {"k", good_key}},
       "Error: lettura client.toml\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
      {"TOML syntax error",
       {"client.toml", "k"},
       {{"client.toml", "server_url = [\n"}, {"k", good_key}},
       "Error: client.toml non valido\n\nCaused by:\n    TOML parse error at line 1..."},
      {"duplicate key",
       {"client.toml", "k"},
       {{"client.toml", kClient + "server_url = \"b\"\n"}, {"k", good_key}},
       "Error: client.toml non valido\n\nCaused by:\n..."},
      // The client file is checked whole before the key file is read.
      {"empty client file, key file missing",
       {"client.toml", "nessuna.key"},
       {{"client.toml", ""}},
       "Error: campo obbligatorio mancante in client.toml: server_url\n"},
      {"server_url only inside a table",
       {"client.toml", "k"},
       {{"client.toml", "[client]\n" + kClient}, {"k", good_key}},
       "Error: campo obbligatorio mancante in client.toml: server_url\n"},
      {"server_url an integer",
       {"client.toml", "k"},
       {{"client.toml", "server_url = 5\nenrollment_token = \"t\"\nserver_public_key = \"" + kServerKey + "\"\n"},
        {"k", good_key}},
       "Error: campo obbligatorio mancante in client.toml: server_url\n"},
      {"enrollment_token empty",
       {"client.toml", "k"},
       {{"client.toml", "server_url = \"u\"\nenrollment_token = ''\nserver_public_key = \"" + kServerKey + "\"\n"},
        {"k", good_key}},
       "Error: campo obbligatorio mancante in client.toml: enrollment_token\n"},
      {"server_public_key missing",
       {"client.toml", "k"},
       {{"client.toml", "server_url = \"u\"\nenrollment_token = \"t\"\n"}, {"k", good_key}},
       "Error: campo obbligatorio mancante in client.toml: server_public_key\n"},
      {"server_public_key not 32 bytes",
       {"client.toml", "k"},
       {{"client.toml", "server_url = \"u\"\nenrollment_token = \"t\"\nserver_public_key = \"QUJD\"\n"},
        {"k", good_key}},
       "Error: server_public_key non valida\n\nCaused by:\n    chiave pubblica non valida\n"},
      {"key file missing",
       {"client.toml", "nessuna.key"},
       {{"client.toml", kClient}},
       "Error: lettura nessuna.key\n\nCaused by:\n" + missing},
      {"key not 32 bytes, existing output kept",
       {"client.toml", "k", "Org", "out.velmor-config"},
       {{"client.toml", kClient}, {"k", "QUJD\n"}, {"out.velmor-config", "vecchio"}},
       "Error: chiave di firma non valida\n\nCaused by:\n    \xE2\x9F\xA6"
       "err.cfg_bad_key\xE2\x9F\xA7\n"},
      {"output directory missing",
       {"client.toml", "k", "", "manca/out.velmor-config"},
       {{"client.toml", kClient}, {"k", good_key}},
       "Error: No such file or directory (os error 2)\n"},
  };
  // Each case gets a fresh directory holding only its own files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    const auto before = directory_snapshot(dir.path());
    std::vector<std::string> args = {"sign-config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run({.args = args, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Reports ending in "..." are compared by prefix only, because the rest comes from the TOML
    // parser.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // An unchanged snapshot shows that a failure leaves no file behind. In the "existing output
    // kept" case, it also shows the old output file kept its content.
    EXPECT_EQ(directory_snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace velmor::test
