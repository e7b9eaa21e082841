// The embedded-file provider and the answers of the shell's content scheme.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_table.h"

namespace mq {

// The provider interface the layer calls for content.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual void setup() = 0;
  virtual std::optional<std::string> get(std::string_view path) const = 0;
  virtual std::vector<std::pair<std::string_view, std::string_view>> list() const = 0;
  virtual std::vector<std::string_view> script_hashes(std::string_view html_path) const = 0;
};

class EmbeddedAssets final : public Assets {
 public:
  explicit EmbeddedAssets(const EmbeddedTable& table) : table_(&table) {}
  void setup() override {}
  // Unpacked bytes of the file at `path` (leading "/"), or nothing on a miss or a damaged stream.
  std::optional<std::string> get(std::string_view path) const override;
  // Every (path, stored Brotli bytes) pair in table order.
  std::vector<std::pair<std::string_view, std::string_view>> list() const override;
  std::vector<std::string_view> script_hashes(std::string_view html_path) const override;

 private:
  const EmbeddedTable* table_;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request of the content scheme; `page_origin` is the requesting page's origin.
SchemeResponse answer_scheme_request(const Assets& assets, std::string_view url, std::string_view page_origin);

// Content type recognised from the first bytes, or nothing.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);
std::string percent_decode(std::string_view text);

}  // namespace mq
