// The one-call inflater against zlib over arbitrary bytes: the first two bytes
// give the expected inflated size (big-endian), the rest is the zlib stream.
// A stream the inflater takes, zlib must take with the same bytes (the whole
// stream inflated into exactly that size, its end reached with nothing left
// over); one that zlib takes with a 32 KiB window, the inflater must take.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/byte_order.h"
#include "fuzz/fuzz_support.h"
#include "image/png/inflate.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t sizeBytes = 2;
  if (size < sizeBytes) return 0;
  const size_t inflatedBytes = base::LoadBe16(data);
  const std::span<const uint8_t> stream(data + sizeBytes, size - sizeBytes);

  std::vector<uint8_t> ours(inflatedBytes);
  const bool oursTakes = image::png::InflateExactly(stream, ours);

  std::vector<uint8_t> zlibs(inflatedBytes + 1);  // never empty, so that next_out is a buffer
  z_stream z{};
  fuzz_support::Require(inflateInit(&z) == Z_OK, "zlib's inflateInit failed");
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = zlibs.data();
  z.avail_out = static_cast<uInt>(inflatedBytes);
  const int status = inflate(&z, Z_FINISH);
  const bool zlibTakes = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == inflatedBytes;
  inflateEnd(&z);

  if (oursTakes) {
    fuzz_support::Require(zlibTakes, "the one-call inflater took a stream zlib refuses");
    fuzz_support::Require(std::equal(ours.begin(), ours.end(), zlibs.begin()),
                          "the one-call inflater gave other bytes than zlib");
  }
  const bool fullWindow = stream.size() >= 2 && stream[0] == 0x78 && (stream[1] & 0x20) == 0;
  if (zlibTakes && fullWindow)
    fuzz_support::Require(oursTakes, "the one-call inflater declined a stream zlib takes");
  return 0;
}
