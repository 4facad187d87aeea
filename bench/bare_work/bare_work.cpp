/*
 * Times the conversion and compression of frames one after another on the calling thread, and
 * supplies the archive reading and the reporting around them. ForEachStoredEntry walks the local
 * headers through Archive and lends each entry's content to a callback. CompressFrames has its
 * caller build each frame's rows in a reused buffer, compresses them and adds sizes and times to a
 * Figures, whose maxFrameRowBytes must be set beforehand. Finish turns the error or the figures
 * into one line of text and an exit status.
 */
#include "bench/bare_work/bare_work.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/byte_buffer.h"
#include "base/byte_order.h"

namespace zip2apng::bare_work {
namespace {

constexpr size_t localHeaderBytes = 30;
constexpr uint32_t localHeaderSignature = 0x04034b50;
constexpr int compressionLevel = 6;

constinit const base::Error ErrShortArchive{"the archive ends inside an entry"};
constinit const base::Error ErrCompress{"libdeflate could not compress a frame"};

// Takes the reason from errno, so it is called directly after the failed system call.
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
  Archive(Archive&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  // The swap hands the old descriptor to `other`, whose destructor closes it; closing it here as
  // well would close it twice.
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
    // A read may return fewer bytes than asked for, so the loop goes on until the span is full. An
    // empty span returns at once without touching the file.
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {false, systemError("read", path_)};
      // An end before the first byte is no error by itself, as the file may stop between entries.
      // After 12 of a header's 30 bytes it is ErrShortArchive.
      if (n == 0) return {done == 0, done == 0 ? base::Error() : ErrShortArchive};
      done += static_cast<size_t>(n);
    }
    return {false, {}};
  }

  base::Error Skip(size_t count) {
    // Seeking past the end succeeds, so a file cut short there is noticed by the next read.
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) return systemError("seek", path_);
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The content passed to `onEntry` is valid during that call only, because the next entry reuses or
// replaces the buffer. An error from the callback stops the walk and is returned.
base::Error ForEachStoredEntry(
    const std::string& path, const std::function<base::Error(std::span<const uint8_t>)>& onEntry) {
  auto [archive, openErr] = Archive::Open(path);
  if (openErr) return openErr;
  base::ByteBuffer entry;
  for (;;) {
    uint8_t header[localHeaderBytes];
    auto [ended, headerErr] = archive.ReadExactly(header);
    if (headerErr) return headerErr;
    // Any other signature, such as that of the central directory, ends the walk as a success.
    if (ended || base::LoadLe32(header) != localHeaderSignature) return {};
    // The uncompressed size equals the number of bytes in the file for stored entries, which the
    // walk takes for granted.
    const uint32_t contentBytes = base::LoadLe32(header + 22);
    if (auto err = archive.Skip(size_t{base::LoadLe16(header + 26)} + base::LoadLe16(header + 28)))
      return err;
    // The buffer only grows: entries of 500, 300 and 800 bytes cause two allocations.
    if (entry.size() < contentBytes) {
      auto [larger, allocationErr] = base::ByteBuffer::Zeroed(contentBytes);
      if (allocationErr) return allocationErr;
      entry = std::move(larger);
    }
    const std::span<uint8_t> content = entry.span().first(contentBytes);
    auto [endedInside, contentErr] = archive.ReadExactly(content);
    if (contentErr) return contentErr;
    // ReadExactly reports an end before the first byte as no error, but once a header has promised
    // content it means the archive is cut short.
    if (endedInside && contentBytes > 0) return ErrShortArchive;
    if (auto err = onEntry(content)) return err;
  }
}

// `buildRows` gets a frame's index and the buffer, writes at most maxFrameRowBytes there and
// returns how many bytes it wrote. The results are added to `figures`, so totals already in it are
// kept.
base::Error CompressFrames(size_t frameCount,
                           const std::function<size_t(size_t, uint8_t*)>& buildRows,
                           Figures& figures) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(compressionLevel));
  if (!compressor) return base::ErrOutOfMemory;
  const size_t maxRowBytes = static_cast<size_t>(figures.maxFrameRowBytes);
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), maxRowBytes);
  auto [rows, rowsErr] = base::ByteBuffer::Zeroed(maxRowBytes);
  auto [compressed, compressedErr] = base::ByteBuffer::Zeroed(bound);
  if (rowsErr || compressedErr) return base::ErrOutOfMemory;

  for (size_t frame = 0; frame < frameCount; ++frame) {
    // The clock is restarted between the two steps, so each total covers its own call and no
    // allocation.
    auto start = std::chrono::steady_clock::now();
    const size_t frameRowBytes = buildRows(frame, rows.data());
    figures.convertSeconds += SecondsSince(start);

    start = std::chrono::steady_clock::now();
    const size_t compressedBytes = libdeflate_zlib_compress(
        compressor.get(), rows.data(), frameRowBytes, compressed.data(), bound);
    figures.compressSeconds += SecondsSince(start);
    // libdeflate returns 0 when the output does not fit.
    if (compressedBytes == 0) return ErrCompress;
    figures.compressedBytes += compressedBytes;
  }
  return {};
}

int Finish(const char* program, const base::Error& err, const Figures& figures) {
  if (err) {
    // The text is printed by its length, so it need not end in a null byte.
    std::fprintf(stderr, "%s: %.*s\n", program, static_cast<int>(err.Text().size()),
                 err.Text().data());
    return 1;
  }
  std::printf(
      "frames=%zu width=%u height=%u picture_bytes=%llu frame_row_bytes=%llu compressed_bytes=%llu "
      "decode_s=%.4f convert_s=%.4f compress_s=%.4f",
      figures.frames, figures.width, figures.height,
      static_cast<unsigned long long>(figures.pictureBytes),
      static_cast<unsigned long long>(figures.maxFrameRowBytes),
      static_cast<unsigned long long>(figures.compressedBytes), figures.decodeSeconds,
      figures.convertSeconds, figures.compressSeconds);
  // A negative value marks inflating as not measured, and the field is left out; a measured 0 is
  // still printed.
  if (figures.inflateSeconds >= 0) std::printf(" inflate_s=%.4f", figures.inflateSeconds);
  std::printf("\n");
  return 0;
}

}  // namespace zip2apng::bare_work
