// The bare work of converting an archive of stored JPEG frames into an APNG, the
// JPEG yardstick of the whole-run benchmark: walk the local headers, decode every
// entry to raw planes with libjpeg-turbo and keep them all (as the converter
// does), then turn each frame into the converter's unfiltered rows and compress
// them with libdeflate at level 6. Nothing is written to a file.
//
// The rows are the converter's for the first frame's kind: a YCbCr picture (any
// of 4:4:4, 4:2:2, 4:2:0, 4:4:0, 4:1:1, 4:1:0) or an Adobe CMYK one gives 16-bit
// big-endian RGB by the converter's formulas, a grey one its 8-bit samples.
//
// Usage: bare_work_jpeg ARCHIVE
// Prints one line of figures that bench/whole_run.py reads:
//   frames=N width=W height=H picture_bytes=P frame_row_bytes=R compressed_bytes=C
//   decode_s=.. convert_s=.. compress_s=..
// (picture_bytes: every frame's samples at their exact sizes;
// frame_row_bytes: the largest frame's rows, filter bytes included.)

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error.h"
#include "bench/bare_work/bare_work.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

constexpr size_t maxComponents = 4;
// libjpeg allows sampling factors up to 4, so an iMCU row is at most 32 rows.
constexpr int maxRowsPerIMcu = 4 * DCTSIZE;

constinit const base::Error ErrColourSpace{
    "a frame is neither grey, nor YCbCr with 3 components, nor Adobe CMYK"};
constinit const base::Error ErrSampling{"a frame's sampling factors are not the converter's"};
constinit const base::Error ErrMixedKinds{"the frames are not all of the first frame's kind"};
constinit const base::Error ErrTooLarge{"a frame's byte count overflows"};
constinit const base::Error ErrNoFrames{"the archive holds no entry"};

enum class Kind { Grey, YCbCr, Cmyk };

// One plane as libjpeg-turbo gives it (padded to whole iMCU rows), with its
// position shift against the first component.
struct RawPlane {
  base::ByteBuffer bytes;
  size_t stride = 0;
  unsigned horizontalShift = 0, verticalShift = 0;
  size_t exactBytes = 0;  // the samples that cover the picture, without padding

  const uint8_t* Row(size_t r) const { return bytes.data() + r * stride; }
  uint8_t* Row(size_t r) { return bytes.data() + r * stride; }
};

struct RawFrame {
  Kind kind = Kind::YCbCr;
  uint32_t width = 0, height = 0;
  size_t componentCount = 0;
  RawPlane planes[maxComponents];
};

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onJpegError(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  info->err->format_message(info, failure->message);
  std::longjmp(failure->jump, 1);
}

struct DecompressorGuard {
  jpeg_decompress_struct* info;
  ~DecompressorGuard() { jpeg_destroy_decompress(info); }
};

// log2 of first / factor when that is 1, 2 or 4 (at most `maxShift`), else -1.
int shiftFor(int first, int factor, int maxShift) {
  for (int shift = 0; shift <= maxShift; ++shift)
    if (first == factor << shift) return shift;
  return -1;
}

base::Result<Kind> kindOf(const jpeg_decompress_struct& info) {
  if (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) return {Kind::Grey, {}};
  if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) return {Kind::YCbCr, {}};
  if (info.num_components == 4 && info.jpeg_color_space == JCS_CMYK) return {Kind::Cmyk, {}};
  return {Kind::Grey, ErrColourSpace};
}

// Every object with a destructor lives before setjmp, so the error path's
// longjmp skips none (`frame` is the caller's).
base::Error decodeRawPlanes(std::span<const uint8_t> jpeg, RawFrame& frame) {
  jpeg_decompress_struct info{};
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = onJpegError;
  DecompressorGuard guard{&info};
  if (setjmp(failure.jump)) return base::Error::New(std::string("libjpeg: ") + failure.message);

  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  const auto [kind, kindErr] = kindOf(info);
  if (kindErr) return kindErr;
  info.raw_data_out = TRUE;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);

  frame.kind = kind;
  frame.width = info.image_width;
  frame.height = info.image_height;
  frame.componentCount = static_cast<size_t>(info.num_components);
  for (size_t c = 0; c < frame.componentCount; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    // Chroma at a quarter of the width (4:1:1, 4:1:0) or a half of the height;
    // a grey picture's one factor does not matter.
    const int horizontalShift =
        kind == Kind::Grey ? 0 : shiftFor(info.max_h_samp_factor, component.h_samp_factor, 2);
    const int verticalShift =
        kind == Kind::Grey ? 0 : shiftFor(info.max_v_samp_factor, component.v_samp_factor, 1);
    if (horizontalShift < 0 || verticalShift < 0 ||
        ((c == 0 || kind == Kind::Cmyk) && (horizontalShift | verticalShift)))
      return ErrSampling;
    RawPlane& plane = frame.planes[c];
    plane.horizontalShift = static_cast<unsigned>(horizontalShift);
    plane.verticalShift = static_cast<unsigned>(verticalShift);
    plane.stride = static_cast<size_t>(component.width_in_blocks) * DCTSIZE;
    const size_t rows =
        static_cast<size_t>(info.total_iMCU_rows) * component.v_samp_factor * DCTSIZE;
    auto [bytes, allocationErr] = base::ByteBuffer::Zeroed(plane.stride, rows);
    if (allocationErr) return allocationErr;
    plane.bytes = std::move(bytes);
    plane.exactBytes = (((size_t{frame.width} - 1) >> horizontalShift) + 1) *
                       (((size_t{frame.height} - 1) >> verticalShift) + 1);
  }

  JSAMPROW rowPointers[maxComponents][maxRowsPerIMcu];
  JSAMPARRAY componentRows[maxComponents];
  const JDIMENSION rowsPerCall = static_cast<JDIMENSION>(info.max_v_samp_factor * DCTSIZE);
  for (size_t iMcuRow = 0; info.output_scanline < info.output_height; ++iMcuRow) {
    for (size_t c = 0; c < frame.componentCount; ++c) {
      const size_t rows = static_cast<size_t>(info.comp_info[c].v_samp_factor) * DCTSIZE;
      for (size_t r = 0; r < rows; ++r) rowPointers[c][r] = frame.planes[c].Row(iMcuRow * rows + r);
      componentRows[c] = rowPointers[c];
    }
    jpeg_read_raw_data(&info, componentRows, rowsPerCall);
  }
  jpeg_finish_decompress(&info);
  return {};
}

// One chroma sample a pixel, so that the conversion reads all three inputs
// contiguously and vectorises.
void widenChroma(const uint8_t* samples, unsigned horizontalShift, std::span<uint8_t> perPixel) {
  if (horizontalShift == 0) {
    std::memcpy(perPixel.data(), samples, perPixel.size());
    return;
  }
  for (size_t i = 0; i < perPixel.size(); ++i) perPixel[i] = samples[i >> horizontalShift];
}

// v>>8 for 0 <= v < 2^24, 0 below, 65535 above: the same as clamping first.
inline uint32_t toSample16(int32_t v) {
  return static_cast<uint32_t>(std::clamp(v, 0, 0xffffff)) >> 8;
}

inline void put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

void convertYCbCrRow(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, size_t width,
                     uint8_t* rgb) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t yy = static_cast<int32_t>(luma[x]) * 0x10101;
    const int32_t cb1 = static_cast<int32_t>(cb[x]) - 128;
    const int32_t cr1 = static_cast<int32_t>(cr[x]) - 128;
    uint8_t* pixel = rgb + 6 * x;
    put16(pixel, toSample16(yy + 91881 * cr1));
    put16(pixel + 2, toSample16(yy - 22554 * cb1 - 46802 * cr1));
    put16(pixel + 4, toSample16(yy + 116130 * cb1));
  }
}

// Adobe CMYK stores every sample inverted: with s the stored samples, the
// converter's (65535 - C * 257) * (65535 - K * 257) / 65535 is s * 257 * sK * 257 / 65535.
void convertCmykRow(const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k,
                    size_t width, uint8_t* rgb) {
  for (size_t x = 0; x < width; ++x) {
    const uint32_t white = k[x] * 257u;
    uint8_t* pixel = rgb + 6 * x;
    put16(pixel, c[x] * 257u * white / 65535);
    put16(pixel + 2, m[x] * 257u * white / 65535);
    put16(pixel + 4, y[x] * 257u * white / 65535);
  }
}

size_t rowBytesOf(Kind kind, uint32_t width) {
  return 1 + (kind == Kind::Grey ? 1 : 6) * size_t{width};
}

// Each row: filter byte 0 (none), then the samples.
size_t buildRows(const RawFrame& frame, std::span<uint8_t> cbRow, std::span<uint8_t> crRow,
                 uint8_t* rows) {
  const RawPlane* planes = frame.planes;
  const size_t rowBytes = rowBytesOf(frame.kind, frame.width);
  const std::span<uint8_t> cbPixels = cbRow.first(frame.width);
  const std::span<uint8_t> crPixels = crRow.first(frame.width);
  size_t widenedCbRow = SIZE_MAX, widenedCrRow = SIZE_MAX;
  for (size_t y = 0; y < frame.height; ++y) {
    uint8_t* row = rows + y * rowBytes;
    row[0] = 0;
    switch (frame.kind) {
      case Kind::Grey:
        std::memcpy(row + 1, planes[0].Row(y), frame.width);
        break;
      case Kind::Cmyk:
        convertCmykRow(planes[0].Row(y), planes[1].Row(y), planes[2].Row(y), planes[3].Row(y),
                       frame.width, row + 1);
        break;
      case Kind::YCbCr:
        // A chroma row serves 1 or 2 luma rows: widen it once.
        if (const size_t cbAt = y >> planes[1].verticalShift; cbAt != widenedCbRow) {
          widenChroma(planes[1].Row(cbAt), planes[1].horizontalShift, cbPixels);
          widenedCbRow = cbAt;
        }
        if (const size_t crAt = y >> planes[2].verticalShift; crAt != widenedCrRow) {
          widenChroma(planes[2].Row(crAt), planes[2].horizontalShift, crPixels);
          widenedCrRow = crAt;
        }
        convertYCbCrRow(planes[0].Row(y), cbPixels.data(), crPixels.data(), frame.width, row + 1);
        break;
    }
  }
  return frame.height * rowBytes;
}

base::Error convert(const std::string& path, bare_work::Figures& figures) {
  std::vector<RawFrame> frames;
  base::Error err =
      bare_work::ForEachStoredEntry(path, [&](std::span<const uint8_t> content) -> base::Error {
        const auto start = std::chrono::steady_clock::now();
        RawFrame& frame = frames.emplace_back();
        if (auto decodeErr = decodeRawPlanes(content, frame)) return decodeErr;
        figures.decodeSeconds += bare_work::SecondsSince(start);
        if (frame.kind != frames[0].kind) return ErrMixedKinds;
        for (size_t c = 0; c < frame.componentCount; ++c)
          figures.pictureBytes += frame.planes[c].exactBytes;
        uint64_t frameRowBytes = 0;
        if (__builtin_mul_overflow(uint64_t{frame.height}, rowBytesOf(frame.kind, frame.width),
                                   &frameRowBytes))
          return ErrTooLarge;
        figures.maxFrameRowBytes = std::max(figures.maxFrameRowBytes, frameRowBytes);
        return {};
      });
  if (err) return err;
  if (frames.empty()) return ErrNoFrames;
  figures.frames = frames.size();
  figures.width = frames[0].width;
  figures.height = frames[0].height;

  uint32_t maxWidth = 0;
  for (const RawFrame& frame : frames) maxWidth = std::max(maxWidth, frame.width);
  // Named results, not structured bindings: clang before 16 cannot capture
  // those in a lambda, and clang-tidy parses this file too.
  base::Result<base::ByteBuffer> cbRow = base::ByteBuffer::Zeroed(maxWidth);
  base::Result<base::ByteBuffer> crRow = base::ByteBuffer::Zeroed(maxWidth);
  if (cbRow.err || crRow.err) return base::ErrOutOfMemory;
  return bare_work::CompressFrames(
      frames.size(),
      [&](size_t i, uint8_t* rows) {
        return buildRows(frames[i], cbRow.value.span(), crRow.value.span(), rows);
      },
      figures);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_work_jpeg ARCHIVE\n");
    return 2;
  }
  bare_work::Figures figures;
  const base::Error err = convert(argv[1], figures);
  return bare_work::Finish("bare_work_jpeg", err, figures);
}
