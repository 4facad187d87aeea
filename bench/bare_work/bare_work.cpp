// The bare work of converting an archive of stored JPEG frames into a 16-bit
// APNG, the yardstick of the whole-run benchmark: walk the local headers, decode
// every entry to raw planes with libjpeg-turbo and keep them all (as the
// converter does), then turn each frame into unfiltered 16-bit big-endian RGB rows
// and compress them with libdeflate at level 6. Nothing is written to a file.
//
// Usage: bare_work ARCHIVE
// Prints one line of figures that bench/whole_run.py reads:
//   frames=N width=W height=H picture_bytes=P frame_row_bytes=R compressed_bytes=C
//   decode_s=.. convert_s=.. compress_s=..
// (picture_bytes: every frame's Y, Cb and Cr samples at their exact sizes;
// frame_row_bytes: the largest frame's rows, filter bytes included.)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <libdeflate.h>

#include "base/error.h"
#include "base/byte_buffer.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

constexpr size_t localHeaderBytes = 30;
constexpr uint32_t localHeaderSignature = 0x04034b50;
constexpr int compressionLevel = 6;
constexpr size_t componentCount = 3;
// libjpeg allows sampling factors up to 4, so an iMCU row is at most 32 rows.
constexpr int maxRowsPerIMcu = 4 * DCTSIZE;

const base::Error ErrShortArchive = base::Error::New("the archive ends inside an entry");
const base::Error ErrNotYCbCr = base::Error::New("a frame is not a 3-component YCbCr JPEG");
const base::Error ErrSampling =
    base::Error::New("a frame's chroma is not at 1 or 2 luma pixels a sample each way");
const base::Error ErrTooLarge = base::Error::New("a frame's byte count overflows");
const base::Error ErrNoFrames = base::Error::New("the archive holds no entry");
const base::Error ErrCompress = base::Error::New("libdeflate could not compress a frame");

uint16_t littleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t littleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

base::Error systemError(const char* operation, const std::string& path) {
  return base::Error::New(std::string(operation) + " " + path + ": " + std::strerror(errno));
}

// The archive, read with plain system calls (the converter reads unbuffered too).
class Archive {
 public:
  static base::Result<Archive> Open(const std::string& path) {
    Archive archive;
    archive.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (archive.fd_ < 0) return {{}, systemError("open", path)};
    archive.path_ = path;
    return {std::move(archive), {}};
  }
  Archive() = default;
  Archive(Archive&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  Archive& operator=(Archive&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    return *this;
  }
  ~Archive() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Fills `bytes`; reports whether the file ended before the first byte.
  base::Result<bool> ReadExactly(std::span<uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {false, systemError("read", path_)};
      if (n == 0) return {done == 0, done == 0 ? base::Error() : ErrShortArchive};
      done += static_cast<size_t>(n);
    }
    return {false, {}};
  }

  base::Error Skip(size_t count) {
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) return systemError("seek", path_);
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// One decoded frame: Y, Cb and Cr planes as libjpeg-turbo gives them (padded to
// whole iMCU rows), with each plane's position shift against luma.
struct RawPlane {
  base::ByteBuffer bytes;
  size_t stride = 0;
  unsigned horizontalShift = 0, verticalShift = 0;
  size_t exactBytes = 0;  // the samples that cover the picture, without padding

  const uint8_t* Row(size_t r) const { return bytes.data() + r * stride; }
  uint8_t* Row(size_t r) { return bytes.data() + r * stride; }
};

struct RawFrame {
  uint32_t width = 0, height = 0;
  RawPlane planes[componentCount];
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

// 0 when `luma` equals `factor`, 1 when it is twice it, -1 otherwise.
int shiftFor(int luma, int factor) {
  if (luma == factor) return 0;
  if (luma == 2 * factor) return 1;
  return -1;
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
  if (info.num_components != static_cast<int>(componentCount) || info.jpeg_color_space != JCS_YCbCr)
    return ErrNotYCbCr;
  info.raw_data_out = TRUE;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);

  frame.width = info.image_width;
  frame.height = info.image_height;
  for (size_t c = 0; c < componentCount; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const int horizontalShift = shiftFor(info.max_h_samp_factor, component.h_samp_factor);
    const int verticalShift = shiftFor(info.max_v_samp_factor, component.v_samp_factor);
    if (horizontalShift < 0 || verticalShift < 0 || (c == 0 && (horizontalShift | verticalShift)))
      return ErrSampling;
    RawPlane& plane = frame.planes[c];
    plane.horizontalShift = static_cast<unsigned>(horizontalShift);
    plane.verticalShift = static_cast<unsigned>(verticalShift);
    plane.stride = static_cast<size_t>(component.width_in_blocks) * DCTSIZE;
    const size_t rows = static_cast<size_t>(info.total_iMCU_rows) * component.v_samp_factor * DCTSIZE;
    size_t planeBytes = 0;
    if (__builtin_mul_overflow(plane.stride, rows, &planeBytes)) return ErrTooLarge;
    base::Result<base::ByteBuffer> bytesAllocation = base::ByteBuffer::Zeroed(planeBytes);
    if (bytesAllocation.err) return base::ErrOutOfMemory;
    plane.bytes = std::move(bytesAllocation.value);
    plane.exactBytes = (((size_t{frame.width} - 1) >> horizontalShift) + 1) *
                       (((size_t{frame.height} - 1) >> verticalShift) + 1);
  }

  JSAMPROW rowPointers[componentCount][maxRowsPerIMcu];
  JSAMPARRAY componentRows[componentCount];
  const JDIMENSION rowsPerCall = static_cast<JDIMENSION>(info.max_v_samp_factor * DCTSIZE);
  for (size_t iMcuRow = 0; info.output_scanline < info.output_height; ++iMcuRow) {
    for (size_t c = 0; c < componentCount; ++c) {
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
  const size_t pairs = perPixel.size() / 2;
  for (size_t i = 0; i < pairs; ++i) {
    perPixel[2 * i] = samples[i];
    perPixel[2 * i + 1] = samples[i];
  }
  if (perPixel.size() % 2) perPixel[2 * pairs] = samples[pairs];
}

// v>>8 for 0 <= v < 2^24, 0 below, 65535 above: the same as clamping first.
inline uint32_t toSample16(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 0xffffff)) >> 8; }

void convertRow(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, size_t width, uint8_t* rgb) {
  for (size_t x = 0; x < width; ++x) {
    const int32_t yy = static_cast<int32_t>(luma[x]) * 0x10101;
    const int32_t cb1 = static_cast<int32_t>(cb[x]) - 128;
    const int32_t cr1 = static_cast<int32_t>(cr[x]) - 128;
    const uint32_t r = toSample16(yy + 91881 * cr1);
    const uint32_t g = toSample16(yy - 22554 * cb1 - 46802 * cr1);
    const uint32_t b = toSample16(yy + 116130 * cb1);
    uint8_t* pixel = rgb + 6 * x;
    pixel[0] = static_cast<uint8_t>(r >> 8);
    pixel[1] = static_cast<uint8_t>(r);
    pixel[2] = static_cast<uint8_t>(g >> 8);
    pixel[3] = static_cast<uint8_t>(g);
    pixel[4] = static_cast<uint8_t>(b >> 8);
    pixel[5] = static_cast<uint8_t>(b);
  }
}

size_t rowBytesOf(const RawFrame& frame) { return 1 + 6 * size_t{frame.width}; }

// Each row: filter byte 0 (none), then R, G, B as 16-bit big-endian samples.
void buildRows(const RawFrame& frame, std::span<uint8_t> cbRow, std::span<uint8_t> crRow, uint8_t* rows) {
  const RawPlane& luma = frame.planes[0];
  const RawPlane& cb = frame.planes[1];
  const RawPlane& cr = frame.planes[2];
  const size_t rowBytes = rowBytesOf(frame);
  const std::span<uint8_t> cbPixels = cbRow.first(frame.width);
  const std::span<uint8_t> crPixels = crRow.first(frame.width);
  size_t widenedCbRow = SIZE_MAX, widenedCrRow = SIZE_MAX;
  for (size_t y = 0; y < frame.height; ++y) {
    // A chroma row serves 1 or 2 luma rows: widen it once.
    if (const size_t cbRow = y >> cb.verticalShift; cbRow != widenedCbRow) {
      widenChroma(cb.Row(cbRow), cb.horizontalShift, cbPixels);
      widenedCbRow = cbRow;
    }
    if (const size_t crRow = y >> cr.verticalShift; crRow != widenedCrRow) {
      widenChroma(cr.Row(crRow), cr.horizontalShift, crPixels);
      widenedCrRow = crRow;
    }
    uint8_t* row = rows + y * rowBytes;
    row[0] = 0;
    convertRow(luma.Row(y), cbPixels.data(), crPixels.data(), frame.width, row + 1);
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

struct Figures {
  size_t frames = 0;
  uint32_t width = 0, height = 0;
  uint64_t pictureBytes = 0, maxFrameRowBytes = 0, compressedBytes = 0;
  double decodeSeconds = 0, convertSeconds = 0, compressSeconds = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads every entry up to the first record that is not a local header.
base::Error decodeArchive(const std::string& path, std::vector<RawFrame>& frames, Figures& figures) {
  auto [archive, openErr] = Archive::Open(path);
  if (openErr) return openErr;
  base::ByteBuffer entry;
  for (;;) {
    uint8_t header[localHeaderBytes];
    auto [ended, headerErr] = archive.ReadExactly(header);
    if (headerErr) return headerErr;
    if (ended || littleEndian32(header) != localHeaderSignature) return {};
    const uint32_t contentBytes = littleEndian32(header + 22);
    if (auto err = archive.Skip(size_t{littleEndian16(header + 26)} + littleEndian16(header + 28))) return err;
    if (entry.size() < contentBytes) {
      base::Result<base::ByteBuffer> entryAllocation = base::ByteBuffer::Zeroed(contentBytes);
      if (entryAllocation.err) return base::ErrOutOfMemory;
      entry = std::move(entryAllocation.value);
    }
    const std::span<uint8_t> content = entry.span().first(contentBytes);
    auto [endedInside, contentErr] = archive.ReadExactly(content);
    if (contentErr) return contentErr;
    if (endedInside && contentBytes > 0) return ErrShortArchive;

    const auto start = std::chrono::steady_clock::now();
    RawFrame& frame = frames.emplace_back();
    if (auto err = decodeRawPlanes(content, frame)) return err;
    figures.decodeSeconds += secondsSince(start);
    for (const RawPlane& plane : frame.planes) figures.pictureBytes += plane.exactBytes;
    uint64_t frameRowBytes = 0;
    if (__builtin_mul_overflow(uint64_t{frame.height}, rowBytesOf(frame), &frameRowBytes)) return ErrTooLarge;
    figures.maxFrameRowBytes = std::max(figures.maxFrameRowBytes, frameRowBytes);
  }
}

// One row buffer, one output buffer and one compressor serve every frame.
base::Error compressFrames(const std::vector<RawFrame>& frames, Figures& figures) {
  uint32_t maxWidth = 0;
  for (const RawFrame& frame : frames) maxWidth = std::max(maxWidth, frame.width);
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(compressionLevel));
  if (!compressor) return base::ErrOutOfMemory;
  const size_t maxRowBytes = static_cast<size_t>(figures.maxFrameRowBytes);
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), maxRowBytes);
  auto [rows, rowsErr] = base::ByteBuffer::Zeroed(maxRowBytes);
  auto [compressed, compressedErr] = base::ByteBuffer::Zeroed(bound);
  auto [cbRow, cbRowErr] = base::ByteBuffer::Zeroed(maxWidth);
  auto [crRow, crRowErr] = base::ByteBuffer::Zeroed(maxWidth);
  if (rowsErr || compressedErr || cbRowErr || crRowErr) return base::ErrOutOfMemory;

  for (const RawFrame& frame : frames) {
    auto start = std::chrono::steady_clock::now();
    buildRows(frame, cbRow.span(), crRow.span(), rows.data());
    figures.convertSeconds += secondsSince(start);

    start = std::chrono::steady_clock::now();
    const size_t frameRowBytes = frame.height * rowBytesOf(frame);
    const size_t compressedBytes =
        libdeflate_zlib_compress(compressor.get(), rows.data(), frameRowBytes, compressed.data(), bound);
    figures.compressSeconds += secondsSince(start);
    if (compressedBytes == 0) return ErrCompress;
    figures.compressedBytes += compressedBytes;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_work ARCHIVE\n");
    return 2;
  }
  std::vector<RawFrame> frames;
  Figures figures;
  base::Error err = decodeArchive(argv[1], frames, figures);
  if (!err && frames.empty()) err = ErrNoFrames;
  if (!err) err = compressFrames(frames, figures);
  if (err) {
    std::fprintf(stderr, "bare_work: %.*s\n", static_cast<int>(err.Text().size()), err.Text().data());
    return 1;
  }
  figures.frames = frames.size();
  figures.width = frames[0].width;
  figures.height = frames[0].height;
  std::printf(
      "frames=%zu width=%u height=%u picture_bytes=%llu frame_row_bytes=%llu compressed_bytes=%llu "
      "decode_s=%.4f convert_s=%.4f compress_s=%.4f\n",
      figures.frames, figures.width, figures.height, static_cast<unsigned long long>(figures.pictureBytes),
      static_cast<unsigned long long>(figures.maxFrameRowBytes),
      static_cast<unsigned long long>(figures.compressedBytes), figures.decodeSeconds, figures.convertSeconds,
      figures.compressSeconds);
  return 0;
}
