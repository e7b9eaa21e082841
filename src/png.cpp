/*
 * Decodes PNG bytes held in memory into 8-bit RGBA pixels with libpng's simplified API, reporting
 * libpng's message on failure.
 */
#include <png.h>

#include "layer.h"

namespace mq {

Result<Image> decode_png_rgba(std::span<const uint8_t> png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size()))
    return Result<Image>::failure(std::string("cannot decode PNG: ") + img.message);
  // The output format is chosen only after the header is read and before the pixels are read.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = img.width;
  out.height = img.height;
  // The buffer is sized for the chosen format; a row stride of 0 means tightly packed rows.
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return Result<Image>::failure("cannot decode PNG: " + msg);
  }
  return out;
}

}  // namespace mq
