// Draws the shell's pictures at build time: a slightly tilted paper note with a curled lower right
// corner. Writes the packaging icons into <out dir> and a C++ source holding the menu-bar template
// icon (PNG) and the default window icon (raw RGBA).
//
// usage: draw_icons <out dir> <out .cpp>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

enum class Style { Template, Colour };

// Colour of the note at unit point (x, y) in [0,1]^2, y down, or transparent.
Rgba shade(double x, double y, Style style, double px) {
  const double angle = -6.0 * M_PI / 180.0, half = 0.37, curl = 0.5;
  double dx = x - 0.5, dy = y - 0.5;
  double u = (dx * std::cos(angle) + dy * std::sin(angle)) / half;
  double v = (-dx * std::sin(angle) + dy * std::cos(angle)) / half;
  if (std::fabs(u) > 1 || std::fabs(v) > 1 || u + v > 2 - curl) return {0, 0, 0, 0};
  const double edge = 1.6 * px / half;  // outline about 1.6 pixels wide
  bool flap = u >= 1 - curl && v >= 1 - curl;
  bool outline = std::fabs(u) > 1 - edge || std::fabs(v) > 1 - edge || u + v > 2 - curl - edge * 1.4;
  if (style == Style::Template) {
    if (flap) return {0, 0, 0, 0.45};
    return {0, 0, 0, outline ? 1.0 : 0.82};
  }
  if (flap) return {0xd9 / 255.0, 0xc4 / 255.0, 0x4a / 255.0, 1};
  if (outline) return {0xc2 / 255.0, 0xae / 255.0, 0x3c / 255.0, 1};
  return {0xfd / 255.0, 0xf0 / 255.0, 0x7c / 255.0, 1};
}

std::vector<uint8_t> render(int size, Style style) {
  std::vector<uint8_t> px(size_t(size) * size * 4);
  const int ss = 4;  // 4 x 4 samples per pixel for soft edges
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          Rgba c = shade((x + (sx + 0.5) / ss) / size, (y + (sy + 0.5) / ss) / size, style, 1.0 / size);
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      uint8_t* p = &px[(size_t(y) * size + x) * 4];
      double alpha = a / (ss * ss);
      if (alpha <= 0) {
        std::memset(p, 0, 4);
        continue;
      }
      // Straight (not premultiplied) colour.
      p[0] = uint8_t(std::lround(255 * r / a));
      p[1] = uint8_t(std::lround(255 * g / a));
      p[2] = uint8_t(std::lround(255 * b / a));
      p[3] = uint8_t(std::lround(255 * alpha));
      if (style == Style::Template) p[0] = p[1] = p[2] = 0;
    }
  return px;
}

std::string png(const std::vector<uint8_t>& rgba, int size) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = size;
  img.height = size;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t len = 0;
  if (!png_image_write_to_memory(&img, nullptr, &len, 0, rgba.data(), 0, nullptr)) {
    std::cerr << "draw_icons: " << img.message << "\n";
    std::exit(1);
  }
  std::string out(len, '\0');
  png_image_write_to_memory(&img, out.data(), &len, 0, rgba.data(), 0, nullptr);
  out.resize(len);
  return out;
}

std::string note_png(int size) { return png(render(size, Style::Colour), size); }

void put32be(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
}
void put16le(std::string& s, uint16_t v) { s += char(v & 0xff), s += char(v >> 8); }
void put32le(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}

// ICNS container with PNG payloads.
std::string icns() {
  std::string body;
  for (auto [type, size] : {std::pair{"ic07", 128}, {"ic08", 256}, {"ic09", 512}}) {
    std::string p = note_png(size);
    body += type;
    put32be(body, uint32_t(p.size() + 8));
    body += p;
  }
  std::string out = "icns";
  put32be(out, uint32_t(body.size() + 8));
  return out + body;
}

// ICO container with PNG payloads.
std::string ico() {
  const int sizes[] = {16, 32, 48, 256};
  std::vector<std::string> images;
  for (int s : sizes) images.push_back(note_png(s));
  std::string out;
  put16le(out, 0), put16le(out, 1), put16le(out, uint16_t(images.size()));
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out += char(sizes[i] >= 256 ? 0 : sizes[i]);
    out += char(sizes[i] >= 256 ? 0 : sizes[i]);
    out += char(0), out += char(0);
    put16le(out, 1), put16le(out, 32);
    put32le(out, uint32_t(images[i].size()));
    put32le(out, offset);
    offset += uint32_t(images[i].size());
  }
  for (auto& i : images) out += i;
  return out;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  if (!f) {
    std::cerr << "draw_icons: cannot write " << path << "\n";
    std::exit(1);
  }
}

std::string c_array(const std::string& name, const std::string& bytes) {
  std::string out = "const unsigned char " + name + "[] = {\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(bytes[i])) + ",";
    if (i % 24 == 23) out += "\n";
  }
  return out + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: draw_icons <out dir> <out .cpp>\n";
    return 1;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  write(dir / "32x32.png", note_png(32));
  write(dir / "128x128.png", note_png(128));
  write(dir / "128x128@2x.png", note_png(256));
  write(dir / "icon.icns", icns());
  write(dir / "icon.ico", ico());
  write(dir / "tray-template.png", png(render(44, Style::Template), 44));

  std::string tray = png(render(44, Style::Template), 44);
  auto window = render(32, Style::Colour);
  std::string src = "// Generated by icons/draw_icons. Do not edit.\n#include <cstddef>\n\nnamespace mq {\n";
  src += "extern const unsigned char kTrayIconPng[];\nextern const size_t kTrayIconPngSize;\n";
  src += "extern const unsigned char kWindowIconRgba[];\n";
  src += c_array("kTrayIconPng", tray);
  src += "const size_t kTrayIconPngSize = sizeof kTrayIconPng;\n";
  src += c_array("kWindowIconRgba", std::string(window.begin(), window.end()));
  src += "}  // namespace mq\n";
  write(argv[2], src);
  return 0;
}
