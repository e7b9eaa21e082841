/*
 * Serves the shell's embedded files. get finds a path's slot in a precomputed hash table, confirms
 * the stored path and unpacks the Brotli bytes. answer_scheme_request turns a content-scheme URL
 * into a key and tries the file, its .html form and its index.html. It falls back to the host page
 * for page routes and picks the content type by sniffing the bytes before the extension.
 */
#include "embedded.h"

#include <brotli/decode.h>

#include "siphash.h"

namespace mq {

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  const EmbeddedTable& t = *table_;
  if (t.bucket_count == 0 || t.entry_count == 0) return std::nullopt;
  // chd_slot yields a slot for any string, so the stored path must be compared to tell a hit from
  // a miss.
  size_t slot = chd_slot(t.seed, t.displacements, t.bucket_count, t.entry_count, path);
  const EmbeddedEntry& e = t.entries[slot];
  if (e.path != path) return std::nullopt;

  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = e.stored;
  size_t avail_in = e.stored_size;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output buffer the decoder keeps its output inside, and TakeOutput hands each piece
    // over. The loop ends on success, on an error, or when the decoder needs more input after the
    // stored bytes have run out.
    size_t avail_out = 0;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    size_t size = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(st, &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
  }
  // Input that stops early or carries bytes past the stream's end is damaged.
  bool whole = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!whole) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssets::list() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (size_t i = 0; i < table_->entry_count; ++i) {
    const auto& e = table_->entries[i];
    out.emplace_back(e.path, std::string_view(reinterpret_cast<const char*>(e.stored), e.stored_size));
  }
  return out;
}

std::vector<std::string_view> EmbeddedAssets::script_hashes(std::string_view) const {
  // No page carries inline-script hashes of its own, so every page gets the shared list.
  return {table_->script_hashes, table_->script_hashes + table_->script_hash_count};
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  // An escape needs two hex digits after the '%'; e.g. "a%2Fb" gives "a/b", and '+' is left as it
  // is.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];  // a malformed escape stays as written
  }
  return out;
}

std::optional<std::string_view> sniff_content_type(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts("\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "image/gif";
  // WebP needs 12 bytes because its tag sits at offset 8; on shorter input substr is shorter, so
  // the other tests simply fail.
  if (b.size() >= 12 && starts("RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (starts("wOFF"sv)) return "font/woff";
  if (starts("wOF2"sv)) return "font/woff2";
  if (starts("OTTO"sv)) return "font/otf";
  if (starts("\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts("\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts("%PDF-"sv)) return "application/pdf";
  if (starts("\x00" "asm"sv)) return "application/wasm";
  return std::nullopt;
}

namespace {

std::string_view type_from_extension(std::string_view path) {
  size_t dot = path.rfind('.');
  // Without a dot the whole path is compared as the extension and misses every case, so
  // "docs/intro" is typed text/html, as is any unknown extension.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "txt") return "text/plain";
  if (ext == "bin") return "application/octet-stream";
  return "text/html";
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A path whose last segment has no ending, or ends in ".html", names a page.
bool routes_to_host_page(std::string_view key) {
  // With no '/', npos + 1 wraps to 0 and the whole key is the last segment; e.g. "/docs/intro" and
  // "/help.html" are pages, and "/app.js" is not.
  std::string_view last = key.substr(key.rfind('/') + 1);
  return last.find('.') == std::string_view::npos || ends_with(last, ".html");
}

}  // namespace

SchemeResponse answer_scheme_request(const Assets& assets, std::string_view url, std::string_view page_origin) {
  url = url.substr(0, url.find_first_of("?#"));
  // Strip "scheme://host"; whatever follows is the path.
  size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    size_t path_start = url.find('/', sep + 3);
    url = path_start == std::string_view::npos ? std::string_view{} : url.substr(path_start);
  }
  std::string path = percent_decode(url);
  // A URL with no path serves index.html. A decoded path that still starts with '/' after one
  // slash is removed keeps that slash, so no further slash is added.
  if (path.empty()) path = "index.html";
  else if (path[0] == '/') path.erase(0, 1);
  std::string key = !path.empty() && path[0] == '/' ? path : "/" + path;

  std::optional<std::string> body;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if ((body = assets.get(candidate))) break;
  }
  SchemeResponse r;
  // Error answers are plain text and name the requesting origin as the allowed origin; successful
  // answers add no header.
  auto fail = [&](int status, std::string text) {
    r.status = status;
    r.content_type = "text/plain";
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    r.body = std::move(text);
    return r;
  };
  if (!body) {
    // The page's own routes and the help pages fall back to the host page; a missing script, style
    // or picture must fail as itself instead of arriving as HTML under its own type.
    if (!routes_to_host_page(key)) return fail(404, "not found: " + path);
    if (!(body = assets.get("/index.html"))) return fail(500, "asset not found: " + path);
  }
  r.body = std::move(*body);
  std::optional<std::string_view> sniffed;
  // SVG is not sniffed. The type comes from the request path, not from the candidate that matched,
  // so a route served from its .html form or from the host page is typed by its own name.
  if (!ends_with(path, ".svg")) sniffed = sniff_content_type(r.body);
  r.content_type = sniffed && *sniffed != "text/plain" ? std::string(*sniffed) : std::string(type_from_extension(path));
  return r;
}

}  // namespace mq
