/*
 * Runs libpng over bytes held in memory and returns its result by value, with failures reported in
 * the same struct. Decode owns the Image and passes it to decodeInto, which hands libpng a read
 * callback over the span and an error callback that stores the message in that Image and jumps
 * back to the setjmp point. Reading stops once the rows are in, so chunks after the picture data
 * are not examined.
 */
#include "tests/png/libpng_oracle.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace zip2apng::libpng_oracle {
namespace {

struct Source {
  std::span<const uint8_t> data;
  size_t position = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // position never passes the size, so the subtraction cannot wrap; png_error does not return, so
  // the copy below stays in bounds.
  if (source->data.size() - source->position < length) png_error(png, "read past end");
  std::memcpy(out, source->data.data() + source->position, length);
  source->position += length;
}

void onError(png_structp png, png_const_charp message) {
  auto* image = static_cast<Image*>(png_get_error_ptr(png));
  image->error = message;
  png_longjmp(png, 1);
}

// Warnings are dropped, so a file libpng merely warns about can still end with ok set.
void onWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors between setjmp and the calls that may
// longjmp back; the buffers live in `image`, owned by the caller.
void decodeInto(std::span<const uint8_t> data, Image& image) {
  Source source{data};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &image, onError, onWarning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &source, readFromMemory);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
  image.width = width;
  image.height = height;
  image.bitDepth = bitDepth;
  image.colourType = colourType;
  image.hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool indexed = colourType == PNG_COLOR_TYPE_PALETTE;
  if (indexed) {
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) != 0)
      for (int i = 0; i < entries; ++i)
        image.plte.push_back({plte[i].red, plte[i].green, plte[i].blue});
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0)
      image.trns.assign(alphas, alphas + alphaCount);
    // Spreads 1, 2 and 4-bit indices to one byte each, so 0b11100100 at 2 bits becomes 3, 2, 1, 0.
    png_set_packing(png);
  } else {
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_expand_16(png);
    // Opaque filler is added only where tRNS expansion or the file itself gave no alpha.
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // Serves as the row buffer for both kinds of picture.
  std::vector<uint8_t>& bytes = image.indices;
  bytes.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = bytes.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!indexed) {
    image.rgba16.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.rgba16.size(); ++i)
      image.rgba16[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    bytes.clear();
  }
  image.ok = true;
}

}  // namespace

Image Decode(std::span<const uint8_t> data) {
  Image image;
  decodeInto(data, image);
  return image;
}

}  // namespace zip2apng::libpng_oracle
