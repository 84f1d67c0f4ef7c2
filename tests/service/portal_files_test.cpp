// The portal's files as their handlers serve them: the emblem as a well-formed PNG of the agreed
// shape and colours, and a page and script that a strict Content-Security-Policy lets run.
#include "service/portal_files.hpp"

#include <boost/beast/zlib/inflate_stream.hpp>
#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::service {
namespace {

// Every portal file handler has this signature; each is called with an empty peer and no headers.
Response call(Response (*handler)(const PeerRequest&)) {
  Fields headers;
  return handler(PeerRequest{{}, headers});
}

// Reads four bytes at `at` as a big-endian number, the byte order of PNG lengths, CRCs and sizes
// and of zlib's Adler-32. Each byte goes through uint8_t first, so a char above 127 is not
// sign-extended.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

struct Chunk {
  std::string type;
  std::string data;
};

// Splits a PNG after its signature into chunks, checking each length and CRC on the way.
std::vector<Chunk> png_chunks(std::string_view png) {
  // A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC, hence the 12
  // bytes of overhead checked below.
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  std::vector<Chunk> chunks;
  EXPECT_TRUE(png.starts_with(kSignature));
  std::size_t at = kSignature.size();
  while (at < png.size()) {
    // Fewer than 12 bytes left cannot hold even an empty chunk.
    if (png.size() - at < 12) {
      ADD_FAILURE() << "truncated chunk at byte " << at;
      break;
    }
    const std::uint32_t length = be32(png, at);
    // Subtracting first keeps a huge length from overflowing the sum: with at = 8 in a 40-byte
    // file, 20 bytes remain for data, so any length above 20 fails.
    if (png.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk length " << length << " runs past the end at byte " << at;
      break;
    }
    Chunk chunk{std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))};
    boost::crc_32_type crc;
    // The CRC covers the type and data but not the length, hence starting at at + 4 for 4 + length
    // bytes.
    crc.process_bytes(png.data() + at + 4, 4 + length);
    EXPECT_EQ(crc.checksum(), be32(png, at + 8 + length)) << "CRC of " << chunk.type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// The zlib stream of the image data: two header bytes, raw deflate, Adler-32 of the output.
std::vector<std::uint8_t> inflate(std::string_view zlib_stream, std::size_t expected_size) {
  // One spare byte past the expected size means data that inflates longer shows up in total_out
  // and fails the caller's size check, instead of being cut off unseen.
  std::vector<std::uint8_t> out(expected_size + 1);  // one spare byte shows overlong data
  // Two header bytes and the four-byte checksum need at least 6 bytes.
  if (zlib_stream.size() < 6) {
    ADD_FAILURE() << "image data too short";
    return {};
  }
  const auto cmf = static_cast<std::uint8_t>(zlib_stream[0]);
  const auto flg = static_cast<std::uint8_t>(zlib_stream[1]);
  // The low four bits of the first byte give the method, 8 being deflate. The two bytes read as
  // one 16-bit number must be a multiple of 31. Bit 5 of the second byte would mean a preset
  // dictionary.
  EXPECT_EQ(cmf & 0x0f, 8) << "compression method deflate";
  EXPECT_EQ((cmf * 256 + flg) % 31, 0) << "zlib header check bits";
  EXPECT_EQ(flg & 0x20, 0) << "no preset dictionary";

  boost::beast::zlib::inflate_stream stream;
  boost::beast::zlib::z_params zs;
  // The raw deflate data lies between the two header bytes and the trailing Adler-32, so it starts
  // at offset 2 and is 6 bytes shorter than the stream.
  zs.next_in = zlib_stream.data() + 2;
  zs.avail_in = zlib_stream.size() - 6;
  zs.next_out = out.data();
  zs.avail_out = out.size();
  boost::system::error_code ec;
  // end_of_stream means the final deflate block was reached; zero avail_in then shows that no
  // bytes sit between it and the checksum.
  stream.write(zs, boost::beast::zlib::Flush::finish, ec);
  EXPECT_EQ(ec, boost::beast::zlib::error::end_of_stream) << ec.message();
  EXPECT_EQ(zs.avail_in, 0u) << "bytes left between the deflate data and the checksum";
  out.resize(zs.total_out);

  // Adler-32 of the inflated bytes: a starts at 1 and sums the bytes, b sums the successive values
  // of a, both modulo 65521, and the result puts b in the high half.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : out) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(b << 16 | a, be32(zlib_stream, zlib_stream.size() - 4)) << "Adler-32";
  return out;
}

struct Rgba {
  int r, g, b, a;
};

// Undoes the per-row filters of an 8-bit RGBA image.
std::vector<std::vector<Rgba>> unfilter(const std::vector<std::uint8_t>& raw, int width, int height) {
  // Each inflated row is a filter-type byte followed by width * 4 pixel bytes. prev starts all
  // zero, so the first row's bytes above count as zero.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> prev(stride, 0), line(stride);
  std::vector<std::vector<Rgba>> image;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * (stride + 1);
    const int filter = row[0];
    EXPECT_LE(filter, 4) << "filter type of row " << y;
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the byte one pixel to the left in the row being rebuilt, b the byte above, c the byte
      // above-left; the first pixel's left neighbours count as zero.
      const int a = i >= 4 ? line[i - 4] : 0;
      const int b = prev[i];
      const int c = i >= 4 ? prev[i - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          // Paeth picks the neighbour closest to a + b - c, ties going to a, then b. For a = 10, b
          // = 20, c = 15, p is 15, pa 5, pb 5 and pc 0, so c is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        // Filter 0 adds nothing, and a type above 4, already reported, is decoded the same way.
        default: break;
      }
      // The narrowing cast takes the sum modulo 256, as the filters require.
      line[i] = static_cast<std::uint8_t>(row[1 + i] + predictor);
    }
    std::vector<Rgba> pixels;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = line.data() + static_cast<std::size_t>(x) * 4;
      pixels.push_back({p[0], p[1], p[2], p[3]});
    }
    image.push_back(std::move(pixels));
    // The rebuilt row, not the filtered one, is the row above for the next.
    prev = line;
  }
  return image;
}

constexpr int kWidth = 129;
constexpr int kHeight = 146;

TEST(PortalEmblem, IsAnRgbaPngOfOneImageChunk) {
  const Response res = call(handle_emblem);
  const auto chunks = png_chunks(res.body());
  // Exactly three chunks in this order: the header, a single image data chunk and an empty end
  // chunk.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_EQ(chunks[2].data, "");

  const std::string& ihdr = chunks[0].data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(be32(ihdr, 0), 129u) << "width";
  EXPECT_EQ(be32(ihdr, 4), 146u) << "height";
  // Bit depth 8 with colour type 6 gives four bytes a pixel, the layout unfilter assumes.
  EXPECT_EQ(ihdr[8], 8) << "bit depth";
  EXPECT_EQ(ihdr[9], 6) << "colour type RGBA";
  EXPECT_EQ(ihdr[10], 0) << "compression";
  EXPECT_EQ(ihdr[11], 0) << "filter method";
  EXPECT_EQ(ihdr[12], 0) << "no interlace";
}

TEST(PortalEmblem, ShowsAWhiteBearingOnATealToOrangeShield) {
  const Response res = call(handle_emblem);
  const auto chunks = png_chunks(res.body());
  ASSERT_EQ(chunks.size(), 3u);
  // Each row is 1 + 129 * 4 = 517 bytes, so 146 rows inflate to 75482 bytes.
  const std::size_t row_bytes = 1 + kWidth * 4;
  const auto raw = inflate(chunks[1].data, kHeight * row_bytes);
  ASSERT_EQ(raw.size(), kHeight * row_bytes);
  const auto image = unfilter(raw, kWidth, kHeight);

  // All four corners are fully transparent, so the drawn shape does not fill its rectangle.
  for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}}) {
    SCOPED_TRACE(testing::Message() << "corner " << x << "," << y);
    EXPECT_EQ(image[y][x].a, 0);
  }

  int white = 0, teal = 0, orange = 0;
  double teal_x = 0, teal_y = 0, orange_x = 0, orange_y = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgba p = image[y][x];
      // Only opaque pixels are classed; blended edge pixels and colours matching no test below are
      // skipped.
      if (p.a != 255) continue;
      if (p.r == 255 && p.g == 255 && p.b == 255) {
        ++white;
      } else if (p.g > p.r + 50 && p.b > p.r + 50) {
        ++teal;
        teal_x += x;
        teal_y += y;
      } else if (p.r > 200 && p.g > 70 && p.g < 180 && p.b < 90) {
        ++orange;
        orange_x += x;
        orange_y += y;
      }
    }
  }
  EXPECT_GT(white, 500);
  ASSERT_GT(teal, 1000);
  ASSERT_GT(orange, 300);
  // The colour runs from the left towards the upper right.
  EXPECT_LT(teal_x / teal, orange_x / orange);
  EXPECT_GT(teal_y / teal, orange_y / orange);
}

TEST(PortalPage, NeedsNothingThatTheContentSecurityPolicyForbids) {
  const std::string page = call(handle_portal_page).body();
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(page.starts_with("<!doctype html>")) << page.substr(0, 40);
  EXPECT_NE(page.find("<html lang=\"it\">"), std::string::npos);

  // Every script element loads a file and holds nothing itself.
  const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  int scripts = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it) {
    ++scripts;
    SCOPED_TRACE((*it)[0].str());
    EXPECT_TRUE(std::regex_search((*it)[1].str(), std::regex(R"(\bsrc\s*=)")));
    EXPECT_EQ((*it)[2].str(), "");
  }
  EXPECT_EQ(scripts, 1);

  struct Forbidden {
    const char* what;
    const char* pattern;
  };
  // Each pattern is searched case-insensitively over the whole page. The last one catches absolute
  // and protocol-relative URLs alike, so only paths on the page's own server may appear.
  const Forbidden forbidden[] = {
      {"style element", R"(<style\b)"},
      {"style attribute", R"(\sstyle\s*=)"},
      {"event-handler attribute", R"(\son[a-z]+\s*=)"},
      {"javascript: URL", R"(javascript:)"},
      {"another origin", R"(https?:|//)"},
  };
  for (const auto& f : forbidden) {
    SCOPED_TRACE(f.what);
    std::smatch m;
    // On a hit, m.str() puts the offending text in the failure message.
    EXPECT_FALSE(std::regex_search(page, m, std::regex(f.pattern, std::regex::icase))) << m.str();
  }
}

TEST(PortalPage, HoldsEveryElementThatTheScriptLooksUp) {
  const std::string page = call(handle_portal_page).body();
  const std::string script = call(handle_portal_js).body();
  // Collects each id passed as a quoted lower-case literal to $(...); ids built at run time or
  // written another way are not seen.
  const std::regex lookup(R"re(\$\("([a-z-]+)"\))re");
  std::set<std::string> ids;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), lookup); it != std::sregex_iterator(); ++it) {
    ids.insert((*it)[1].str());
  }
  // A floor of 20 keeps the check from passing vacuously if the lookup pattern stops matching.
  EXPECT_GE(ids.size(), 20u);
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    // The id must appear as a double-quoted attribute exactly as written.
    EXPECT_NE(page.find("id=\"" + id + "\""), std::string::npos);
  }
}

TEST(PortalScript, WritesTextOnlyAndTalksOnlyToItsOwnServer) {
  const std::string script = call(handle_portal_js).body();
  EXPECT_TRUE(script.starts_with("\"use strict\";")) << script.substr(0, 40);
  struct Forbidden {
    const char* what;
    const char* pattern;
  };
  // Unlike the page's patterns, these are case-sensitive. The last one flags only a quote or
  // backtick followed by //, so a // line comment is not caught.
  const Forbidden forbidden[] = {
      {"markup from data", R"(innerHTML|outerHTML|insertAdjacentHTML|document\.write)"},
      {"code from text", R"(\beval\s*\(|new Function\b)"},
      {"timers and polling", R"(setTimeout|setInterval|requestAnimationFrame)"},
      {"another origin", R"(https?:|"//|'//|`//)"},
  };
  for (const auto& f : forbidden) {
    SCOPED_TRACE(f.what);
    std::smatch m;
    EXPECT_FALSE(std::regex_search(script, m, std::regex(f.pattern))) << m.str();
  }
  // Search texts with "&", "#" or blanks must reach the server as one query value.
  EXPECT_NE(script.find("encodeURIComponent("), std::string::npos);
}

TEST(PortalStylesheet, LoadsNothingFromElsewhere) {
  const std::string css = call(handle_portal_css).body();
  ASSERT_FALSE(css.empty());
  // Forbidding any // also rules out protocol-relative and absolute addresses anywhere in the
  // sheet.
  EXPECT_EQ(css.find("@import"), std::string::npos);
  EXPECT_EQ(css.find("url("), std::string::npos);
  EXPECT_EQ(css.find("//"), std::string::npos);
}

TEST(PortalFiles, AnswerWithTheirContentTypes) {
  struct Case {
    const char* name;
    Response (*handler)(const PeerRequest&);
    const char* content_type;
  };
  const Case cases[] = {
      {"page", handle_portal_page, "text/html; charset=utf-8"},
      {"stylesheet", handle_portal_css, "text/css; charset=utf-8"},
      {"script", handle_portal_js, "application/javascript; charset=utf-8"},
      {"emblem", handle_emblem, "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A second call must return the same body, so each file is served unchanged from request to
    // request.
    const Response first = call(c.handler);
    EXPECT_EQ(first.result(), http::status::ok);
    // Exactly one Content-Type header, not a default plus an added one.
    EXPECT_EQ(first.count(http::field::content_type), 1u);
    EXPECT_EQ(first[http::field::content_type], c.content_type);
    EXPECT_FALSE(first.body().empty());
    EXPECT_EQ(call(c.handler).body(), first.body());
  }
}

}  // namespace
}  // namespace velmor::service
