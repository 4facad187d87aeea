// Data chunks: how a frame's compressed stream is cut into IDAT and fdAT
// chunks, driven through the writer's own per-frame steps (WriteFrameControl,
// WriteFrameStream) with compressed streams and piece sizes of the test's
// choosing, and chunk framing's limits. Read back with the shared chunk walker.
#include "apng_writer/chunk_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <limits>
#include <string>
#include <vector>

#include "apng_writer/chunks.h"
#include "base/latch.h"
#include "image/png/format.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_pictures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::apng_test {

using image::PixelLayout;

using namespace test_support;  // the test pictures, the stream reader and the memory sink
namespace {

using apng_writer::ChunkBuffer;
using apng_writer::DataChunkSink;
using apng_writer::DataChunkType;
using Bytes = std::vector<uint8_t>;

// The chunks a sink took, read back behind a signature of their own.
std::vector<Chunk> chunksOf(const MemorySink& sink) {
  Bytes stream(image::png::signature.begin(), image::png::signature.end());
  stream.insert(stream.end(), sink.Bytes().begin(), sink.Bytes().end());
  auto chunks = ReadChunks(stream);
  EXPECT_TRUE(chunks.has_value());
  return chunks.value_or(std::vector<Chunk>{});
}

// What each data chunk carries: its data, without an fdAT's sequence number.
std::vector<Bytes> carried(const std::vector<Chunk>& chunks) {
  std::vector<Bytes> pieces;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") pieces.emplace_back(c.data.begin(), c.data.end());
    if (c.type == "fdAT") pieces.emplace_back(c.data.begin() + 4, c.data.end());
  }
  return pieces;
}

std::vector<size_t> carriedSizes(const std::vector<Chunk>& chunks) {
  std::vector<size_t> sizes;
  for (const Bytes& piece : carried(chunks)) sizes.push_back(piece.size());
  return sizes;
}

Bytes joined(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// Three frames whose compressed streams are 32768 + 500, 32768 + 500 and 900
// bytes, each written as the encoder writes a frame: its fcTL, then its stream
// through the chunk buffer, IDAT for the first frame and fdAT for the others.
// Whatever the pieces the stream is handed over in, up to the buffer's size,
// the chunks are the same: 32768 bytes each but a frame's last.
TEST(ChunkBufferTest, ThreeFrameExample) {
  const std::vector<Bytes> streams = {RandomBytes(32768 + 500, 1), RandomBytes(32768 + 500, 2),
                                      RandomBytes(900, 3)};
  for (size_t pieceBytes : {size_t{32768}, size_t{20000}, size_t{4096}, size_t{7}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << pieceBytes);
    MemorySink sink;
    base::Latch latch;
    uint32_t nextSequenceNumber = 0;
    ChunkBuffer buffer;
    for (size_t frame = 0; frame < streams.size(); ++frame) {
      apng_writer::WriteFrameControl(sink, latch, nextSequenceNumber,
                                     Frame(MakeImage(PixelLayout::Gray8, 2, 2)));
      const DataChunkSink target{frame == 0 ? DataChunkType::IDAT : DataChunkType::fdAT,
                                 nextSequenceNumber, latch, sink};
      ASSERT_TRUE(
          Succeeded(apng_writer::WriteFrameStream(buffer, target, streams[frame], pieceBytes)));
    }
    const std::vector<Chunk> chunks = chunksOf(sink);
    struct Row {
      std::string type;
      int64_t number;  // -1: none
      size_t dataBytes;
    };
    const std::vector<Row> expected = {
        {"fcTL", 0, 26},        {"IDAT", -1, 32768},  {"IDAT", -1, 500}, {"fcTL", 1, 26},
        {"fdAT", 2, 4 + 32768}, {"fdAT", 3, 4 + 500}, {"fcTL", 4, 26},   {"fdAT", 5, 4 + 900}};
    ASSERT_EQ(chunks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const Chunk& c = chunks[i];
      EXPECT_EQ(c.type, expected[i].type) << i;
      EXPECT_EQ(c.data.size(), expected[i].dataBytes) << i;
      if (expected[i].number >= 0) {
        EXPECT_EQ(SequenceNumberOf(c), static_cast<uint32_t>(expected[i].number)) << i;
      }
    }
    EXPECT_EQ(FrameStreams(chunks), streams);
  }
}

// The cutting rule for one frame's stream, by the sizes of the pieces it is
// handed over in: pieces up to the buffer's 32768 bytes are joined into chunks
// of exactly 32768 bytes; a longer piece reaching an empty buffer becomes one
// chunk of its own; no chunk is ever empty.
TEST(ChunkBufferTest, CuttingRule) {
  const struct {
    size_t streamBytes;
    size_t pieceBytes;
    std::vector<size_t> chunks;
  } cases[] = {
      {32768, 32768, {32768}},
      {32769, 32768, {32768, 1}},
      {65536, 32768, {32768, 32768}},
      {65537, 32768, {32768, 32768, 1}},
      {40000, 32767, {32768, 7232}},
      {40000, 100, {32768, 7232}},
      {40000, 40000, {40000}},
      {70000, 50000, {50000, 20000}},
      {1, 32768, {1}},
      {0, 32768, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.streamBytes << " bytes in pieces of " << c.pieceBytes);
    MemorySink sink;
    base::Latch latch;
    uint32_t nextSequenceNumber = 7;
    ChunkBuffer buffer;
    const Bytes stream = RandomBytes(c.streamBytes, 5);
    const DataChunkSink target{DataChunkType::fdAT, nextSequenceNumber, latch, sink};
    ASSERT_TRUE(Succeeded(apng_writer::WriteFrameStream(buffer, target, stream, c.pieceBytes)));
    const std::vector<Chunk> chunks = chunksOf(sink);
    EXPECT_EQ(carriedSizes(chunks), c.chunks);
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(SequenceNumberOf(chunks[i]), 7 + i);
    EXPECT_EQ(nextSequenceNumber, 7 + chunks.size());
    EXPECT_EQ(joined(carried(chunks)), stream);
  }
}

// The buffer's own interface, pieces of uneven sizes: a buffer filled exactly
// waits for more bytes or the flush, and a flush of nothing makes no chunk.
TEST(ChunkBufferTest, UnevenPieces) {
  const struct {
    std::vector<size_t> pieces;
    std::vector<size_t> chunks;
  } cases[] = {
      {{32768, 1}, {32768, 1}},
      {{32767, 1, 1}, {32768, 1}},
      {{100, 40000}, {32768, 7332}},
      {{10, 32768, 32768}, {32768, 32768, 10}},
      {{0}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    MemorySink sink;
    base::Latch latch;
    uint32_t nextSequenceNumber = 0;
    ChunkBuffer buffer;
    const DataChunkSink target{DataChunkType::IDAT, nextSequenceNumber, latch, sink};
    for (size_t size : c.pieces) ASSERT_TRUE(Succeeded(buffer.Write(target, Bytes(size, 7))));
    ASSERT_TRUE(Succeeded(buffer.Flush(target)));
    ASSERT_TRUE(Succeeded(buffer.Flush(target)));  // nothing held: no empty chunk
    EXPECT_EQ(carriedSizes(chunksOf(sink)), c.chunks);
    EXPECT_EQ(nextSequenceNumber, 0u);  // IDAT takes no number
  }
}

TEST(ChunkBufferTest, KeepsTheFirstFailure) {
  MemorySink sink({.writesBeforeFailure = 1});  // takes the first chunk's header only
  base::Latch latch;
  uint32_t nextSequenceNumber = 0;
  ChunkBuffer buffer;
  const DataChunkSink target{DataChunkType::IDAT, nextSequenceNumber, latch, sink};
  EXPECT_EQ(buffer.Write(target, Bytes(40000, 1)), ErrSinkWrite);
  EXPECT_EQ(latch.First(), ErrSinkWrite);
  EXPECT_EQ(buffer.Write(target, Bytes(1, 1)), ErrSinkWrite);
  EXPECT_EQ(buffer.Flush(target), ErrSinkWrite);
  EXPECT_EQ(apng_writer::WriteFrameStream(buffer, target, Bytes(5, 1)), ErrSinkWrite);
  EXPECT_EQ(sink.Attempts(), 2u);
}

TEST(ChunkFramingTest, ChunkOfFourGibibytesIsRefused) {
  constexpr uint64_t fourGibibytes = uint64_t{1} << 32;
  if (fourGibibytes > std::numeric_limits<size_t>::max())
    GTEST_SKIP() << "no 4 GiB span with a 32-bit size_t; skipping";
  const size_t size = static_cast<size_t>(fourGibibytes);
  // Reserved address space only: the writer refuses before reading any byte.
  void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  MemorySink sink;
  base::Latch latch;
  apng_writer::WriteChunk(sink, latch, image::png::tagIDAT,
                          std::span(static_cast<const uint8_t*>(block), size));
  munmap(block, size);
  EXPECT_EQ(latch.First().Text(), "apng: unsupported feature: IDAT chunk is too large: 4294967296");
  EXPECT_EQ(sink.Attempts(), 0u);
  apng_writer::WriteChunk(sink, latch, image::png::tagIEND, {});
  EXPECT_EQ(sink.Attempts(), 0u);
}

}  // namespace
}  // namespace zip2apng::apng_test
