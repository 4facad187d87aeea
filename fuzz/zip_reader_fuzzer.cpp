// ReadFile over archive bytes in memory, entry after entry until it fails.
// Each entry must take exactly its header, name, extra field and data from the
// stream and hand back exactly those name and data bytes. The walk is then
// repeated with the stream failing at each of its first calls in turn: the
// reader must return that failure unchanged.
#include <algorithm>
#include <cstring>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "proto_apng/zip/reader.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using fuzz_support::Require;

uint32_t le(std::span<const uint8_t> bytes, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

bool sameBytes(const base::ByteBuffer& got, std::span<const uint8_t> data, uint64_t at) {
  if (got.empty()) return true;
  return at + got.size() <= data.size() &&
         std::memcmp(got.data(), data.data() + at, got.size()) == 0;
}

// Walks every entry; returns the number of stream calls the walk made.
uint64_t walk(std::span<const uint8_t> data, std::optional<uint64_t> callsBeforeFailure) {
  test_support::MemorySource source(data, {.callsBeforeFailure = callsBeforeFailure});
  for (;;) {
    const uint64_t start = source.Position();
    auto [entry, err] = zip::ReadFile(source);
    fuzz_support::RequireProperUse(source);
    if (source.Failure()) {
      Require(err == source.Failure(), "a stream failure was not returned unchanged");
      return source.Calls();
    }
    if (err) {
      const bool fullHeader = start + zip::fileHeaderLen <= data.size();
      if (err == zip::ErrFormat) {
        Require(fullHeader && le(data, start, 4) != zip::fileHeaderSignature,
                "ErrFormat on a local header");
      } else {
        Require(err == base::ErrEOF || err == base::ErrUnexpectedEOF || err == base::ErrOutOfMemory,
                "an error a memory stream cannot cause");
      }
      return source.Calls();
    }
    Require(
        start + zip::fileHeaderLen <= data.size() && le(data, start, 4) == zip::fileHeaderSignature,
        "an entry without a local header");
    const uint64_t size = le(data, start + 22, 4);
    const uint64_t nameLen = le(data, start + 26, 2);
    const uint64_t extraLen = le(data, start + 28, 2);
    Require(entry.Filename.size() == nameLen && entry.Content.size() == size,
            "entry sizes differ from the header");
    const uint64_t nameAt = start + zip::fileHeaderLen;
    const uint64_t dataAt = nameAt + nameLen + extraLen;
    Require(sameBytes(entry.Filename, data, nameAt), "name bytes differ from the archive");
    Require(sameBytes(entry.Content, data, dataAt), "data bytes differ from the archive");
    Require(source.Position() == dataAt + size, "the stream was not left at the next record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (fuzz_support::DeclaresHugeEntry(bytes)) return -1;  // not worth keeping in the corpus
  const uint64_t calls = walk(bytes, std::nullopt);
  constexpr uint64_t failurePoints = 8;
  for (uint64_t call = 0; call < std::min(calls, failurePoints); ++call) walk(bytes, call);
  return 0;
}
