// The convenience sinks: a descriptor the caller keeps, and memory that grows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/buffer_sink.h"
#include "base/file_sink.h"
#include "base/memory_budget.h"
#include "tests/support/assertions.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::base {
namespace {

std::vector<uint8_t> pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Writes of every size, across several doublings, arrive whole and in order.
TEST(BufferSink, KeepsEveryWriteInOrder) {
  BufferSink sink;
  std::vector<uint8_t> expected;
  for (size_t count : {size_t{0}, size_t{1}, size_t{4095}, size_t{2}, size_t{100000}, size_t{0},
                       size_t{3}, size_t{70000}}) {
    const std::vector<uint8_t> bytes = pattern(count, static_cast<uint8_t>(count));
    ASSERT_TRUE(test_support::Succeeded(sink.Write(bytes)));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(std::vector<uint8_t>(sink.Bytes().begin(), sink.Bytes().end()), expected);
  }
}

// A write that cannot fit in memory fails and leaves the earlier bytes alone.
TEST(BufferSink, RefusedGrowthKeepsWhatItHas) {
  BufferSink sink;
  const std::vector<uint8_t> first = pattern(10, 1);
  ASSERT_TRUE(test_support::Succeeded(sink.Write(first)));
  const uint8_t byte = 0;
  // Never read: the room for it is refused first.
  const std::span<const uint8_t> huge(&byte, std::numeric_limits<size_t>::max() / 2);
  EXPECT_EQ(sink.Write(huge), ErrOutOfMemory);
  EXPECT_EQ(std::vector<uint8_t>(sink.Bytes().begin(), sink.Bytes().end()), first);
}

TEST(DescriptorSink, WritesThroughAndLeavesTheDescriptorOpen) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  DescriptorSink sink(ends[1], "the pipe");
  const std::vector<uint8_t> bytes = pattern(3000, 9);
  ASSERT_TRUE(test_support::Succeeded(sink.Write(bytes)));
  ASSERT_TRUE(test_support::Succeeded(sink.Write({})));
  std::vector<uint8_t> read(bytes.size());
  size_t got = 0;
  while (got < read.size()) {
    const ssize_t n = ::read(ends[0], read.data() + got, read.size() - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), 0);  // still open: the sink does not own it
  ::close(ends[0]);
  ::close(ends[1]);
  // Now closed: the write fails with the sink's name.
  EXPECT_EQ(sink.Write(bytes).Text(), "write the pipe: bad file descriptor");
}

// A borrowed buffer is the caller's memory itself: no copy, nothing counted
// against the budget, and the bytes outlive it (ASan would see a free of them).
TEST(ByteBufferBorrowed, ViewsTheCallersBytes) {
  std::vector<uint8_t> mine = pattern(100, 3);
  const size_t committed = CommittedMemory();
  {
    ByteBuffer borrowed = ByteBuffer::Borrowed(mine);
    EXPECT_EQ(borrowed.data(), mine.data());
    EXPECT_EQ(borrowed.size(), mine.size());
    EXPECT_EQ(CommittedMemory(), committed);
    ByteBuffer moved = std::move(borrowed);
    moved[0] = 42;
  }
  EXPECT_EQ(mine[0], 42);
  EXPECT_EQ(mine[1], pattern(100, 3)[1]);
  EXPECT_TRUE(ByteBuffer::Borrowed({}).empty());
  // Read-only bytes are borrowed as they are, without a cast by the caller.
  const std::vector<uint8_t> theirs = pattern(10, 5);
  const ByteBuffer readOnly = ByteBuffer::Borrowed(theirs);
  EXPECT_EQ(readOnly.data(), theirs.data());
  EXPECT_EQ(readOnly.size(), theirs.size());
}

}  // namespace
}  // namespace zip2apng::base
