#include "tests/support/assertions.h"
#include "proto_apng/zip/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::zip {
namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory stream that can hand out short reads, fail after a number of
// bytes, refuse to seek, and counts what it was asked.
class MemorySource final : public base::ByteSource {
 public:
  explicit MemorySource(Bytes data) : data_(std::move(data)) {}

  size_t maxPerRead = SIZE_MAX;
  size_t failAt = SIZE_MAX;  // a read that would reach this offset fails there
  base::Error readError = base::Error::New("read archive: input/output error");
  bool seekable = true;
  base::Error seekError = base::Error::New("seek archive: illegal seek");
  int reads = 0;
  int seeks = 0;
  size_t position = 0;

  base::ReadOutcome Read(std::span<uint8_t> buffer) override {
    ++reads;
    if (position >= failAt) return {0, readError};
    size_t n =
        std::min({buffer.size(), maxPerRead, data_.size() - std::min(position, data_.size())});
    n = std::min(n, failAt - position);
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(position), n, buffer.begin());
    position += n;
    if (n == 0) return {0, base::ErrEOF};
    return {n, {}};
  }
  base::Error SeekForward(uint64_t count) override {
    ++seeks;
    if (!seekable) return seekError;
    position += count;
    return {};
  }

 private:
  Bytes data_;
};

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}

// A local entry; `declaredSize` defaults to the data's length.
Bytes entry(const std::string& name, const Bytes& data, size_t extraLen = 0,
            int64_t declaredSize = -1) {
  Bytes b;
  put32(b, fileHeaderSignature);
  put16(b, 10);          // version
  put16(b, 0);           // flags
  put16(b, 0);           // method: stored
  put32(b, 0);           // time, date
  put32(b, 0xdeadbeef);  // CRC-32, never checked
  put32(b, static_cast<uint32_t>(data.size()));
  put32(b, declaredSize < 0 ? static_cast<uint32_t>(data.size())
                            : static_cast<uint32_t>(declaredSize));
  put16(b, static_cast<uint16_t>(name.size()));
  put16(b, static_cast<uint16_t>(extraLen));
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), extraLen, 0xEE);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes centralHeader() {
  Bytes b;
  put32(b, 0x02014b50);
  b.resize(46, 0);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string text(const base::ByteBuffer& b) { return std::string(b.data(), b.data() + b.size()); }

TEST(ReadFile, TwoEntriesInARowThenTheCentralDirectory) {
  MemorySource source(concat({entry("a.jpg", {1, 2, 3}, 7), entry("b", {9}), centralHeader()}));
  source.maxPerRead = 2;  // short reads are asked again until full
  auto first = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(first.err)) << first.err.Text();
  EXPECT_EQ(text(first.value.Filename), "a.jpg");
  EXPECT_EQ(first.value.Content.size(), 3u);
  EXPECT_EQ(source.position, 30u + 5 + 7 + 3);

  auto second = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(second.err)) << second.err.Text();
  EXPECT_EQ(text(second.value.Filename), "b");
  ASSERT_EQ(second.value.Content.size(), 1u);
  EXPECT_EQ(second.value.Content[0], 9);

  EXPECT_EQ(ReadFile(source).err, ErrFormat);
  EXPECT_EQ(ErrFormat.Text(), "zip: not a valid zip file");
}

TEST(ReadFile, EmptyNameSeeksByZeroAndReadsTheData) {
  MemorySource source(entry("", {4, 5}));
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err));
  EXPECT_TRUE(got.value.Filename.empty());
  EXPECT_EQ(text(got.value.Content), "\x04\x05");
  EXPECT_EQ(source.seeks, 1);  // the seek is made even over an empty extra field
  EXPECT_EQ(source.reads, 2);  // header and data; no read for the empty name
}

TEST(ReadFile, ZeroSizeReadsNoData) {
  MemorySource source(entry("n", {}));
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err));
  EXPECT_TRUE(got.value.Content.empty());
  EXPECT_EQ(source.reads, 2);  // header and name only
}

TEST(ReadFile, LargestExtraFieldIsSkipped) {
  MemorySource source(entry("x", {7, 8, 9}, 65535));
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err));
  EXPECT_EQ(text(got.value.Content), "\x07\x08\x09");
  EXPECT_EQ(source.position, 30u + 1 + 65535 + 3);
}

TEST(ReadFile, UnseekableStreamFailsWithItsSeekError) {
  MemorySource source(entry("", {1}));
  source.seekable = false;
  EXPECT_EQ(ReadFile(source).err, source.seekError);
}

TEST(ReadFile, EndingsAndFailures) {
  const Bytes one = entry("name", {1, 2, 3, 4});  // header 0..29, name 30..33, data 34..37
  struct Case {
    const char* what;
    Bytes data;
    size_t failAt;
    enum { Eof, UnexpectedEof, ReadError, Format } want;
  };
  const Case cases[] = {
      {"empty stream", {}, SIZE_MAX, Case::Eof},
      {"header cut", Bytes(one.begin(), one.begin() + 29), SIZE_MAX, Case::UnexpectedEof},
      {"ends after header", Bytes(one.begin(), one.begin() + 30), SIZE_MAX, Case::Eof},
      {"ends inside the name", Bytes(one.begin(), one.begin() + 32), SIZE_MAX, Case::UnexpectedEof},
      {"ends before the data", Bytes(one.begin(), one.begin() + 34), SIZE_MAX, Case::Eof},
      {"ends inside the data", Bytes(one.begin(), one.begin() + 36), SIZE_MAX, Case::UnexpectedEof},
      {"skip past the end", entry("", {}, 100, 5), SIZE_MAX, Case::Eof},
      {"lone end record (22 bytes)", concat({{0x50, 0x4b, 5, 6}, Bytes(18, 0)}), SIZE_MAX,
       Case::UnexpectedEof},
      {"end record with an 8-byte comment", concat({{0x50, 0x4b, 5, 6}, Bytes(26, 0)}), SIZE_MAX,
       Case::Format},
      {"read fails at once", one, 0, Case::ReadError},
      {"read fails in the header", one, 10, Case::ReadError},
      {"read fails in the name", one, 31, Case::ReadError},
      {"read fails in the data", one, 35, Case::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.data);
    source.failAt = c.failAt;
    base::Error err = ReadFile(source).err;
    switch (c.want) {
      case Case::Eof:
        EXPECT_EQ(err, base::ErrEOF);
        break;
      case Case::UnexpectedEof:
        EXPECT_EQ(err, base::ErrUnexpectedEOF);
        break;
      case Case::ReadError:
        EXPECT_EQ(err, source.readError);
        break;
      case Case::Format:
        EXPECT_EQ(err, ErrFormat);
        break;
    }
  }
}

TEST(ReadFile, AllBytesArrivingWithAnErrorIsSuccess) {
  // A source that reports its end together with the last bytes.
  class EagerEof final : public base::ByteSource {
   public:
    Bytes data = entry("e", {42});
    size_t at = 0;
    base::ReadOutcome Read(std::span<uint8_t> buffer) override {
      size_t n = std::min(buffer.size(), data.size() - at);
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), n, buffer.begin());
      at += n;
      return {n, at == data.size() ? base::ErrEOF : base::Error()};
    }
    base::Error SeekForward(uint64_t count) override {
      at += count;
      return {};
    }
  } source;
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err)) << got.err.Text();
  EXPECT_EQ(got.value.Content[0], 42);
}

TEST(ReadFile, HugeDeclaredSizeOverFewBytesEndsCleanly) {
  // 4 GiB - 1 declared over three bytes: the buffer is set aside untouched, and
  // the read meets the end of the data.
  MemorySource source(entry("big", {1, 2, 3}, 0, 0xffffffff));
  base::Error err = ReadFile(source).err;
  EXPECT_TRUE(err == base::ErrUnexpectedEOF || err == base::ErrOutOfMemory) << err.Text();
}

}  // namespace
}  // namespace zip2apng::zip
