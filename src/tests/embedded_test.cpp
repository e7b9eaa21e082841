/*
 * Checks that each embedded asset table holds exactly the non-hidden, non-web-host files of its
 * build folder. It also checks that answer_scheme_request turns custom-scheme URLs into table
 * lookups with a status and content type. expect_table_matches_folder walks the folder on disk and
 * applies the same filtering through web_host_only and the dot-file rule. It then compares bytes,
 * counts and script hashes. The scheme tests probe fallback, percent decoding and error answers on
 * the fixture table.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "embedded.h"

namespace mq {
extern const EmbeddedTable kFixtureTable;
}

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the file's bytes unchanged for the byte-for-byte comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What only a web host serves: the offline worker, its runtime and the installed-app manifest.
bool web_host_only(const std::string& path) {
  // A "/workbox-" file counts only at the top level, where find('/', 1) finds no later slash;
  // "/assets/workbox-window-3c.js" is therefore kept.
  return path == "/sw.js" || path == "/manifest.webmanifest" ||
         (path.starts_with("/workbox-") && path.find('/', 1) == std::string::npos);
}

// Every non-hidden file of a web build folder that the shell serves, by its table path.
std::map<std::string, std::string> folder_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = fs::relative(it->path(), root);
    bool hidden = false;
    // A path is hidden if any component starts with a dot, so everything under a dot-folder is
    // dropped too.
    for (const auto& part : rel) hidden |= part.string().starts_with(".");
    // generic_string uses forward slashes, giving keys of the table's form such as
    // "/assets/app-1a2B.js".
    const std::string path = "/" + rel.generic_string();
    // Directories fail is_regular_file, so only files reach the map.
    if (!hidden && it->is_regular_file() && !web_host_only(path)) out[path] = slurp(it->path());
  }
  return out;
}

std::string hash_source(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  // The SHA-256 digest of the script's bytes is then written in standard base64 with padding.
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(sizeof d, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  // Produces a Content-Security-Policy hash source, quotes included.
  return "'sha256-" + std::string(b64) + "'";
}

// Each table round-trips its folder byte for byte, leaves dot-files out, and carries the hash of
// every script.
void expect_table_matches_folder(const mq::EmbeddedTable& table, const fs::path& root) {
  mq::EmbeddedAssets assets(table);
  auto files = folder_files(root);
  ASSERT_FALSE(files.empty()) << root;
  // entry_count must match the folder exactly, so an extra or a dropped file fails here even when
  // every lookup succeeds.
  EXPECT_EQ(table.entry_count, files.size());
  std::vector<std::string> expected_hashes;
  for (const auto& [path, bytes] : files) {
    auto got = assets.get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_TRUE(*got == bytes) << path << " differs after unpacking";
    // Only .js and .mjs files are expected to carry a hash.
    if (path.ends_with(".js") || path.ends_with(".mjs")) expected_hashes.push_back(hash_source(bytes));
  }
  std::vector<std::string> hashes;
  for (auto h : assets.script_hashes("/index.html")) {
    // The length is 8 characters for "'sha256-", 44 of base64 for the 32 digest bytes, and one
    // closing quote: 53.
    EXPECT_EQ(h.size(), 53u);
    hashes.emplace_back(h);
  }
  // Both lists are sorted because only the set of hashes is asserted, not its order.
  std::sort(hashes.begin(), hashes.end());
  std::sort(expected_hashes.begin(), expected_hashes.end());
  EXPECT_EQ(hashes, expected_hashes);
  EXPECT_EQ(assets.list().size(), files.size());
}

TEST(EmbeddedTable, FixtureRoundTripsWithoutDotFilesOrWebHostFiles) {
  expect_table_matches_folder(mq::kFixtureTable, MQ_FIXTURE_DIST);
  mq::EmbeddedAssets assets(mq::kFixtureTable);
  EXPECT_FALSE(assets.get("/.DS_Store"));
  EXPECT_FALSE(assets.get("/.hidden/manifest.json"));
  // These are the web-host-only files and must be absent from the table.
  for (const char* path : {"/sw.js", "/manifest.webmanifest", "/workbox-5f1e.js"}) EXPECT_FALSE(assets.get(path)) << path;
  // The page's own chunks stay, the worker library's loader among them.
  EXPECT_TRUE(assets.get("/assets/workbox-window-3c.js"));
}

TEST(EmbeddedTable, RealWebBuildRoundTrips) { expect_table_matches_folder(mq::kDistTable, MQ_WEB_DIST); }

TEST(EmbeddedTable, MissesAnswerNothing) {
  mq::EmbeddedAssets assets(mq::kFixtureTable);
  // Lookups are exact, so none of these forms misses its way onto a real entry. The forms are a
  // missing leading slash, a shortened or extended name, a trailing space, other letter case, a
  // directory form and a climbing path.
  for (const char* miss : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML", "/faq", "/assets/",
                           "/icons/pwa-512.pn", "/../index.html"})
    EXPECT_FALSE(assets.get(miss)) << miss;
}

TEST(EmbeddedTable, DamagedStreamCountsAsMissingAndEndsIn500) {
  // One entry and one bucket: every path hashes to slot 0, so the lookup reaches the damaged bytes.
  static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
  static const mq::EmbeddedEntry entries[] = {{"/index.html", garbage, sizeof garbage}};
  static const uint32_t disps[][2] = {{0, 0}};
  // The only entry's bytes are not a valid stream, so unpacking fails and get reports a miss for
  // "/index.html" itself.
  const mq::EmbeddedTable table{entries, 1, 7, disps, 1, nullptr, 0};
  mq::EmbeddedAssets assets(table);
  EXPECT_FALSE(assets.get("/index.html"));

  // Nothing in the table can be unpacked, so a miss on "/faq" has no page to fall back to. The
  // answer is 500, with the requested path, less its leading slash, in the body.
  auto r = mq::answer_scheme_request(assets, "marblequill://localhost/faq", "marblequill://localhost");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: faq");
  ASSERT_EQ(r.headers.size(), 1u);
  // Even the error answer carries exactly one header: Access-Control-Allow-Origin, equal to the
  // origin passed as the third argument.
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "marblequill://localhost"}));
}

TEST(SchemeRequests, AnswerFromTheTableWithTheRightType) {
  mq::EmbeddedAssets assets(mq::kFixtureTable);
  // Dereferences without a check, so every path named in the cases must exist in the fixture
  // table.
  auto file = [&](const char* path) { return *assets.get(path); };
  struct Case {
    const char* url;
    std::string body;
    const char* type;
  } cases[] = {
      {"marblequill://localhost", file("/index.html"), "text/html"},
      {"marblequill://localhost/", file("/index.html"), "text/html"},
      {"marblequill://localhost/index.html", file("/index.html"), "text/html"},
      {"marblequill://localhost/faq", file("/faq.html"), "text/html"},
      {"marblequill://localhost/assets/app-1a2B.js?v=3#top", file("/assets/app-1a2B.js"), "text/javascript"},
      {"marblequill://localhost/how%2Dto.html", file("/how-to.html"), "text/html"},
      {"marblequill://localhost/how%2dto", file("/how-to.html"), "text/html"},
      {"marblequill://localhost/assets/style-Q1.css", file("/assets/style-Q1.css"), "text/css"},
      {"marblequill://localhost/icons/pwa-512.png", file("/icons/pwa-512.png"), "image/png"},
      {"marblequill://localhost/favicon.svg", file("/favicon.svg"), "image/svg+xml"},
      {"marblequill://localhost/manifest.json", file("/manifest.json"), "application/json"},
      // Pages that miss get the host page: the page's routes and unknown help pages.
      {"marblequill://localhost/boards/42", file("/index.html"), "text/html"},
      {"marblequill://localhost/gone.html", file("/index.html"), "text/html"},
      // Malformed escapes and climbing paths stay inside the table.
      {"marblequill://localhost/%", file("/index.html"), "text/html"},
      {"marblequill://localhost/%zz%4", file("/index.html"), "text/html"},
      {"marblequill://localhost/%00", file("/index.html"), "text/html"},
      {"marblequill://localhost/../../etc/passwd", file("/index.html"), "text/html"},
      {"marblequill://localhost/assets/%2e%2e/%2e%2e/faq.html", file("/index.html"), "text/html"},
      {"marblequill://localhost//faq.html", file("/faq.html"), "text/html"},
  };
  // Each case answers 200. The bare origin and "/" give index.html, and a name without an ending
  // gets ".html" appended. Query and fragment are dropped, and escapes decode in either letter
  // case. A miss, a bad escape or a climbing path is answered with index.html.
  for (const auto& c : cases) {
    auto r = mq::answer_scheme_request(assets, c.url, "marblequill://localhost");
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_TRUE(r.body == c.body) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    // A successful answer has no extra headers, unlike the 500 answer above.
    EXPECT_TRUE(r.headers.empty()) << c.url;
  }
}

TEST(SchemeRequests, MissingFilesWithAnotherEndingAre404) {
  mq::EmbeddedAssets assets(mq::kFixtureTable);
  // Each of these misses and has an ending other than .html, so no index.html fallback applies.
  // Dot-files and web-host-only files are refused the same way.
  for (const char* url : {"marblequill://localhost/assets/app-missing.js", "marblequill://localhost/missing.json",
                          "marblequill://localhost/.DS_Store", "marblequill://localhost/icons/pwa-512.pn",
                          "marblequill://localhost/sw.js"}) {
    auto r = mq::answer_scheme_request(assets, url, "marblequill://localhost");
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_EQ(r.content_type, "text/plain") << url;
    // The 404 body contains no '<' character, so it holds no markup.
    EXPECT_EQ(r.body.find("<"), std::string::npos) << url;
  }
}

TEST(SchemeRequests, SniffedTypeWinsExceptForSvg) {
  // Content signatures decide the type for PNG and WOFF2. SVG text and an empty body return
  // nothing, leaving the type to the file's ending.
  EXPECT_EQ(mq::sniff_content_type(std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
  EXPECT_EQ(mq::sniff_content_type("wOF2...."), "font/woff2");
  EXPECT_FALSE(mq::sniff_content_type("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  EXPECT_FALSE(mq::sniff_content_type(""));
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(mq::percent_decode("/how%2Dto%2dit"), "/how-to-it");
  // "100%" and "%4" end before two hex digits follow, so the percent sign stays. In "%g1%41" the
  // non-hex "%g1" stays while "%41" still decodes.
  EXPECT_EQ(mq::percent_decode("100%"), "100%");
  EXPECT_EQ(mq::percent_decode("%4"), "%4");
  EXPECT_EQ(mq::percent_decode("%g1%41"), "%g1A");
}

}  // namespace
