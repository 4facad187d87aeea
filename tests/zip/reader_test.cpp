/*
 * Exercises ReadFile on archives held in memory, one call for each entry, and checks the name, the
 * content, the error and how the source was used. The sources can hand out short reads, refuse to
 * seek or fail after a given number of bytes. The entries carry a wrong CRC-32 on purpose, so a
 * reader that began to check it would fail these tests.
 */
#include "proto_apng/zip/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::zip {
namespace {

using Bytes = std::vector<uint8_t>;

using test_support::MemorySource;

// Entries as an archiver writes them but with a wrong CRC-32, which the reader
// never checks.
test_support::ZipEntry withWrongCrc(test_support::ZipEntry e) {
  e.crc = 0xdeadbeef;
  return e;
}
Bytes entry(const test_support::ZipEntry& e) { return test_support::LocalEntry(withWrongCrc(e)); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string text(const base::ByteBuffer& b) { return std::string(b.data(), b.data() + b.size()); }

TEST(ReadFile, TwoEntriesInARowThenTheCentralDirectory) {
  // Short reads are asked again until full.
  MemorySource source(
      test_support::StoredZip({withWrongCrc({"a.jpg", {1, 2, 3}, 7}), withWrongCrc({"b", {9}})}),
      {.maxPerRead = 2});
  auto first = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(first.err)) << first.err.Text();
  EXPECT_EQ(text(first.value.Filename), "a.jpg");
  EXPECT_EQ(first.value.Content.size(), 3u);
  // Header, name, extra field and data make 45 bytes. The source must stand exactly there, because
  // the next call starts reading at the second entry's header.
  EXPECT_EQ(source.Position(), 30u + 5 + 7 + 3);

  auto second = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(second.err)) << second.err.Text();
  EXPECT_EQ(text(second.value.Filename), "b");
  ASSERT_EQ(second.value.Content.size(), 1u);
  EXPECT_EQ(second.value.Content[0], 9);

  // The third call meets the central directory, which has more than the 30 bytes of a local header
  // left but another signature. So the answer is a format error, not an end of file.
  EXPECT_EQ(ReadFile(source).err, ErrFormat);
  EXPECT_EQ(ErrFormat.Text(), "zip: not a valid zip file");
}

TEST(ReadFile, EmptyNameSeeksByZeroAndReadsTheData) {
  MemorySource source(entry({"", {4, 5}}));
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err));
  EXPECT_TRUE(got.value.Filename.empty());
  EXPECT_EQ(text(got.value.Content), "\x04\x05");
  EXPECT_EQ(source.Seeks(), 1u);  // the seek is made even over an empty extra field
  EXPECT_EQ(source.Reads(), 2u);  // header and data; no read for the empty name
}

// With a declared size of 0 the end of the stream right after the name is no error, since no data
// read is tried that could meet it.
TEST(ReadFile, ZeroSizeReadsNoData) {
  MemorySource source(entry({"n", {}}));
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err));
  EXPECT_TRUE(got.value.Content.empty());
  EXPECT_EQ(source.Reads(), 2u);  // header and name only
}

// 65535 is the most that the 16-bit length field can hold.
TEST(ReadFile, LargestExtraFieldIsSkipped) {
  MemorySource source(entry({"x", {7, 8, 9}, 65535}));
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err));
  EXPECT_EQ(text(got.value.Content), "\x07\x08\x09");
  EXPECT_EQ(source.Position(), 30u + 1 + 65535 + 3);
}

TEST(ReadFile, UnseekableStreamFailsWithItsSeekError) {
  // Name and extra field are both empty, so the error can only come from the seek by zero, which
  // is not optimised away.
  MemorySource source(entry({"", {1}}), {.seekable = false});
  EXPECT_EQ(ReadFile(source).err, test_support::ErrSourceSeek);
}

TEST(ReadFile, EndingsAndFailures) {
  const Bytes one = entry({"name", {1, 2, 3, 4}});  // header 0..29, name 30..33, data 34..37
  struct Case {
    const char* what;
    Bytes data;
    std::optional<uint64_t> failAt;
    enum { Eof, UnexpectedEof, ReadError, Format } want;
  };
  // The rule behind the table: a part of which no byte arrives gives ErrEOF, and a part cut after
  // some bytes gives ErrUnexpectedEOF. With 30 bytes the header is whole and the name gets none;
  // with 32 it gets two of four. The end record cases show that the signature is judged only after
  // a full header: 22 bytes are too few for one, while 22 + 8 = 30 fill it and fail on the
  // signature. A source's own error is passed on even after part of a field, as at 31, one byte
  // into the name.
  const Case cases[] = {
      {"empty stream", {}, std::nullopt, Case::Eof},
      {"header cut", Bytes(one.begin(), one.begin() + 29), std::nullopt, Case::UnexpectedEof},
      {"ends after header", Bytes(one.begin(), one.begin() + 30), std::nullopt, Case::Eof},
      {"ends inside the name", Bytes(one.begin(), one.begin() + 32), std::nullopt,
       Case::UnexpectedEof},
      {"ends before the data", Bytes(one.begin(), one.begin() + 34), std::nullopt, Case::Eof},
      {"ends inside the data", Bytes(one.begin(), one.begin() + 36), std::nullopt,
       Case::UnexpectedEof},
      {"skip past the end", entry({"", {}, 100, 5}), std::nullopt, Case::Eof},
      {"lone end record (22 bytes)", concat({{0x50, 0x4b, 5, 6}, Bytes(18, 0)}), std::nullopt,
       Case::UnexpectedEof},
      {"end record with an 8-byte comment", concat({{0x50, 0x4b, 5, 6}, Bytes(26, 0)}),
       std::nullopt, Case::Format},
      {"read fails at once", one, 0, Case::ReadError},
      {"read fails in the header", one, 10, Case::ReadError},
      {"read fails in the name", one, 31, Case::ReadError},
      {"read fails in the data", one, 35, Case::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh source, so no position or failure count carries over.
    MemorySource source(c.data, {.bytesBeforeFailure = c.failAt});
    base::Error err = ReadFile(source).err;
    switch (c.want) {
      case Case::Eof:
        EXPECT_EQ(err, base::ErrEOF);
        break;
      case Case::UnexpectedEof:
        EXPECT_EQ(err, base::ErrUnexpectedEOF);
        break;
      case Case::ReadError:
        EXPECT_EQ(err, test_support::ErrSourceRead);
        break;
      case Case::Format:
        EXPECT_EQ(err, ErrFormat);
        break;
    }
  }
}

TEST(ReadFile, AllBytesArrivingWithAnErrorIsSuccess) {
  // A source that reports its end together with the last bytes.
  MemorySource source(entry({"e", {42}}), {.eofWithLastBytes = true});
  auto got = ReadFile(source);
  ASSERT_TRUE(test_support::Succeeded(got.err)) << got.err.Text();
  // The byte arrived in full, so the end reported along with it must not turn the result into a
  // failure.
  EXPECT_EQ(got.value.Content[0], 42);
}

TEST(ReadFile, HugeDeclaredSizeOverFewBytesEndsCleanly) {
  // 4 GiB - 1 declared over three bytes: the buffer is set aside untouched, and
  // the read meets the end of the data.
  MemorySource source(entry({"big", {1, 2, 3}, 0, 0xffffffff}));
  base::Error err = ReadFile(source).err;
  // Which of the two errors comes depends on whether the machine grants the buffer of 4294967295
  // bytes, so both are accepted.
  EXPECT_TRUE(err == base::ErrUnexpectedEOF || err == base::ErrOutOfMemory) << err.Text();
}

}  // namespace
}  // namespace zip2apng::zip
