// The one-call inflater against zlib, the inflater the decoder's streaming
// path uses: every stream it takes, zlib takes, with the same bytes, and every
// stream zlib takes with a 32 KiB window it takes too. Valid streams from
// zlib's and libdeflate's compressors; tens of thousands of damaged ones; and
// streams made by hand for each rule of zlib's that a lenient inflater could
// miss.
#include "image/png/inflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/guard_page.h"
#include "tests/support/png_fixtures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using test_support::Be32;
using test_support::Bytes;
using test_support::Concat;
using test_support::Zlib;

// zlib's verdict: the whole of `stream` inflated into exactly `size` bytes,
// the stream's end reached with nothing left over; none when zlib refuses.
std::optional<Bytes> zlibInflated(const Bytes& stream, size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  Bytes out(size + 1);  // never empty, so that next_out is a real buffer
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(size);
  const int status = inflate(&z, Z_FINISH);
  const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  out.resize(size);
  return out;
}

// Ours, with `out` exactly `size` bytes.
std::optional<Bytes> oursInflated(const Bytes& stream, size_t size) {
  Bytes out(size);
  if (!image::png::InflateExactly(stream, out)) return std::nullopt;
  return out;
}

// A zlib header this inflater must take whenever zlib does: a 32 KiB window,
// no preset dictionary.
bool fullWindowHeader(const Bytes& stream) {
  return stream.size() >= 2 && stream[0] == 0x78 && (stream[1] & 0x20) == 0;
}

// Empty when ours and zlib agree on `stream` as they must, else what differs.
std::string disagreement(const Bytes& stream, size_t size) {
  const std::optional<Bytes> ours = oursInflated(stream, size);
  const std::optional<Bytes> zlib = zlibInflated(stream, size);
  if (ours && !zlib) return "taken, but zlib refuses it";
  if (ours && *ours != *zlib) return "inflated differently from zlib";
  if (!ours && zlib && fullWindowHeader(stream)) return "declined, but zlib takes it";
  return {};
}

Bytes libdeflateCompressed(const Bytes& raw, int level) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  Bytes out(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
  out.resize(
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data(), out.size()));
  EXPECT_FALSE(out.empty());
  return out;
}

// Kinds of data with different statistics: filtered scanlines of a picture
// (short distances, a few filter types), noise (stored or Huffman-coded
// blocks), long runs (distance 1, longest matches) and text (long-distance
// matches across the whole window).
Bytes sampleData(int kind, size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data;
  data.reserve(size);
  const size_t rowBytes = 3 * 150 + 1;
  while (data.size() < size) {
    switch (kind) {
      case 0:
        if (data.size() % rowBytes == 0)
          data.push_back(static_cast<uint8_t>(random() % 5));
        else
          data.push_back(static_cast<uint8_t>(data.size() % 3 * 70 + random() % 9));
        break;
      case 1:
        data.push_back(static_cast<uint8_t>(random()));
        break;
      case 2:
        data.insert(data.end(), 1 + random() % 700, static_cast<uint8_t>(random() % 4));
        break;
      default: {
        static constexpr std::array<const char*, 8> words{"inflate ", "the ",        "window ",
                                                          "of ",      "thirty-two ", "kibibytes\n",
                                                          "holds ",   "matches "};
        const std::string word = words[random() % words.size()];
        data.insert(data.end(), word.begin(), word.end());
        if (random() % 50 == 0) data.push_back(static_cast<uint8_t>(random()));
      }
    }
  }
  data.resize(size);
  return data;
}

struct Compressed {
  std::string how;
  Bytes stream;
};

// `raw` compressed by zlib at every level with every strategy, and by
// libdeflate at every level.
std::vector<Compressed> everyCompression(const Bytes& raw) {
  std::vector<Compressed> all;
  const std::array<std::pair<int, const char*>, 5> strategies{{{Z_DEFAULT_STRATEGY, "default"},
                                                               {Z_FILTERED, "filtered"},
                                                               {Z_HUFFMAN_ONLY, "Huffman only"},
                                                               {Z_RLE, "RLE"},
                                                               {Z_FIXED, "fixed"}}};
  // Each name is appended to its literal: GCC 12's -Wrestrict takes the
  // literal + std::string&& of a 32-bit build for an overlapping copy.
  for (int level = 0; level <= 9; ++level) {
    for (const auto& [strategy, name] : strategies) {
      std::string how = "zlib level ";
      how += std::to_string(level) + " " + name;
      all.push_back({std::move(how), Zlib(raw, level, strategy, 15)});
    }
  }
  for (int level = 0; level <= 12; ++level) {
    std::string how = "libdeflate level ";
    how += std::to_string(level);
    all.push_back({std::move(how), libdeflateCompressed(raw, level)});
  }
  return all;
}

TEST(InflateExactly, InflatesWhatZlibAndLibdeflateCompress) {
  for (int kind = 0; kind < 4; ++kind) {
    for (const size_t size : {size_t{1}, size_t{300}, size_t{70000}}) {
      const Bytes raw = sampleData(kind, size, static_cast<uint32_t>(kind * 7 + size));
      for (const Compressed& c : everyCompression(raw)) {
        const std::optional<Bytes> ours = oursInflated(c.stream, raw.size());
        ASSERT_TRUE(ours) << "kind " << kind << ", " << size << " bytes, " << c.how;
        EXPECT_TRUE(*ours == raw) << "kind " << kind << ", " << size << " bytes, " << c.how;
      }
    }
  }
}

// zlib, given a window below 32 KiB, refuses a distance beyond it or not
// depending on how much of its output it still holds: such streams are left
// to it.
TEST(InflateExactly, DeclinesWindowsBelow32KiB) {
  const Bytes raw = sampleData(3, 5000, 1);
  for (int windowBits = 9; windowBits <= 14; ++windowBits) {
    const Bytes stream = Zlib(raw, 6, Z_DEFAULT_STRATEGY, windowBits);
    ASSERT_TRUE(zlibInflated(stream, raw.size())) << windowBits;
    EXPECT_FALSE(oursInflated(stream, raw.size())) << windowBits;
  }
}

// Damaged streams, as they are and, where zlib's or libdeflate's raw inflate
// still gives the expected size from the damaged deflate data, with a
// checksum made to match that output, so that the checksum does not hide
// where two inflaters differ. Ours must agree with zlib on each.
TEST(InflateExactly, AgreesWithZlibOnDamagedStreams) {
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> lenient(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  ASSERT_TRUE(lenient);
  // Deflate data rebuilt into a zlib stream with the checksum of what
  // `inflated` gives; none when it does not give exactly `size` bytes.
  const auto withMatchingChecksum = [](const Bytes& stream, size_t size, const auto& inflated) {
    Bytes out(size);
    const std::optional<size_t> consumed = inflated(stream, out);
    if (!consumed) return Bytes{};
    Bytes rebuilt(stream.begin(), stream.begin() + 2 + static_cast<ptrdiff_t>(*consumed));
    const Bytes checksum =
        Be32(static_cast<uint32_t>(adler32(1, out.data(), static_cast<uInt>(size))));
    rebuilt.insert(rebuilt.end(), checksum.begin(), checksum.end());
    return rebuilt;
  };
  const auto byLibdeflate = [&](const Bytes& stream, Bytes& out) -> std::optional<size_t> {
    size_t consumed = 0, produced = 0;
    if (stream.size() < 2 ||
        libdeflate_deflate_decompress_ex(lenient.get(), stream.data() + 2, stream.size() - 2,
                                         out.data(), out.size(), &consumed,
                                         &produced) != LIBDEFLATE_SUCCESS ||
        produced != out.size())
      return std::nullopt;
    return consumed;
  };
  const auto byZlib = [](const Bytes& stream, Bytes& out) -> std::optional<size_t> {
    z_stream z{};
    if (stream.size() < 2 || inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    Bytes room(out.size() + 1);
    z.next_in = const_cast<Bytef*>(stream.data() + 2);
    z.avail_in = static_cast<uInt>(stream.size() - 2);
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    const int status = inflate(&z, Z_FINISH);
    const size_t consumed = z.total_in;
    const bool whole = status == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    std::copy_n(room.begin(), out.size(), out.begin());
    return consumed;
  };

  std::mt19937 random(20261221);
  size_t checked = 0, rebuiltTaken = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes raw = sampleData(kind, kind == 1 ? 300 : 1500, static_cast<uint32_t>(kind));
    const Compressed bases[] = {
        {"zlib 6", Zlib(raw, 6, Z_DEFAULT_STRATEGY, 15)},
        {"zlib fixed", Zlib(raw, 6, Z_FIXED, 15)},
        {"zlib Huffman only", Zlib(raw, 6, Z_HUFFMAN_ONLY, 15)},
        {"zlib stored", Zlib(raw, 0, Z_DEFAULT_STRATEGY, 15)},
        {"libdeflate 12", libdeflateCompressed(raw, 12)},
    };
    for (const Compressed& base : bases) {
      for (int round = 0; round < 1500; ++round) {
        Bytes damaged = base.stream;
        const auto at = [&] { return random() % damaged.size(); };
        switch (random() % 5) {
          case 0:
            damaged[at()] = static_cast<uint8_t>(random());
            break;
          case 1:
            damaged[at()] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 2:
            for (int flips = 0; flips < 3; ++flips)
              damaged[at()] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 3:
            damaged.resize(at());
            break;
          default:
            for (uint32_t extra = 1 + random() % 4; extra > 0; --extra)
              damaged.push_back(static_cast<uint8_t>(random()));
        }
        const std::array<Bytes, 3> variants{damaged,
                                            withMatchingChecksum(damaged, raw.size(), byLibdeflate),
                                            withMatchingChecksum(damaged, raw.size(), byZlib)};
        for (size_t v = 0; v < variants.size(); ++v) {
          if (variants[v].empty()) continue;
          ++checked;
          EXPECT_EQ(disagreement(variants[v], raw.size()), "")
              << base.how << ", data kind " << kind << ", round " << round << ", variant " << v;
          if (v > 0 && oursInflated(variants[v], raw.size())) ++rebuiltTaken;
        }
      }
    }
  }
  EXPECT_GT(checked, 40000u);
  EXPECT_GT(rebuiltTaken, 1000u);  // many damaged streams still inflate to the size
}

// Deflate data written by hand, first bit lowest; Huffman codewords first
// bit highest, as deflate sends them.
class DeflateWriter {
 public:
  DeflateWriter& Bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i, value >>= 1) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (value & 1) << (used_ % 8));
      ++used_;
    }
    return *this;
  }
  DeflateWriter& Codeword(uint32_t code, unsigned length) {
    for (unsigned i = length; i > 0; --i) Bits(code >> (i - 1) & 1, 1);
    return *this;
  }
  DeflateWriter& AlignedBytes(const Bytes& bytes) {
    used_ = static_cast<unsigned>(bytes_.size() * 8);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    used_ += static_cast<unsigned>(bytes.size() * 8);
    return *this;
  }
  const Bytes& Data() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned used_ = 0;
};

// A canonical Huffman code's codewords for codeword lengths (0: unused).
struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  explicit Code(std::vector<uint8_t> codeLengths)
      : lengths(std::move(codeLengths)), codes(lengths.size()) {
    uint32_t next = 0;
    for (unsigned length = 1; length <= 15; ++length, next <<= 1)
      for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] == length) codes[symbol] = next++;
  }
  void Write(DeflateWriter& w, unsigned symbol) const {
    w.Codeword(codes[symbol], lengths[symbol]);
  }
};

Code fixedLitlen() {
  std::vector<uint8_t> lengths(288, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  return Code(lengths);
}
const Code fixedDistance{std::vector<uint8_t>(32, 5)};

// The symbols of a block: literals, matches (length symbol, its extra bits,
// distance symbol, its extra bits) and the end of the block.
struct Symbol {
  unsigned litlen;
  uint32_t lengthExtra = 0;
  unsigned lengthExtraBits = 0;
  unsigned distance = 0;
  uint32_t distanceExtra = 0;
  unsigned distanceExtraBits = 0;
};
Symbol literal(uint8_t byte) { return {byte}; }
Symbol match(unsigned lengthSymbol, unsigned distanceSymbol) {
  return {lengthSymbol, 0, 0, distanceSymbol, 0, 0};
}
const Symbol endOfBlock{256};

void writeSymbols(DeflateWriter& w, const Code& litlen, const Code& distance,
                  const std::vector<Symbol>& symbols) {
  for (const Symbol& s : symbols) {
    litlen.Write(w, s.litlen);
    if (s.litlen <= 256) continue;
    w.Bits(s.lengthExtra, s.lengthExtraBits);
    distance.Write(w, s.distance);
    w.Bits(s.distanceExtra, s.distanceExtraBits);
  }
}

void fixedBlock(DeflateWriter& w, bool last, const std::vector<Symbol>& symbols) {
  w.Bits(last, 1).Bits(1, 2);
  writeSymbols(w, fixedLitlen(), fixedDistance, symbols);
}

void storedBlock(DeflateWriter& w, bool last, const Bytes& data, uint16_t complementXor = 0) {
  w.Bits(last, 1).Bits(0, 2);
  const auto length = static_cast<uint16_t>(data.size());
  const auto complement = static_cast<uint16_t>(~length ^ complementXor);
  w.AlignedBytes(Concat({{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                          static_cast<uint8_t>(complement), static_cast<uint8_t>(complement >> 8)},
                         data}));
}

// The code lengths of a dynamic block as precode symbols: each symbol with
// its extra bits.
struct LengthSymbol {
  unsigned symbol;
  uint32_t extra = 0;
};

// A dynamic block header with litlenCount and distanceCount as declared (HLIT
// + 257, HDIST + 1), `precodeLengths` for the 19 precode symbols (in symbol
// order) and the code lengths sent as `lengthSymbols`.
void dynamicHeader(DeflateWriter& w, bool last, unsigned litlenCount, unsigned distanceCount,
                   const std::vector<uint8_t>& precodeLengths,
                   const std::vector<LengthSymbol>& lengthSymbols) {
  static constexpr std::array<uint8_t, 19> order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
  w.Bits(last, 1).Bits(2, 2).Bits(litlenCount - 257, 5).Bits(distanceCount - 1, 5).Bits(19 - 4, 4);
  for (const uint8_t symbol : order) w.Bits(precodeLengths[symbol], 3);
  const Code precode(precodeLengths);
  static constexpr std::array<unsigned, 19> extraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};
  for (const LengthSymbol& s : lengthSymbols) {
    precode.Write(w, s.symbol);
    w.Bits(s.extra, extraBits[s.symbol]);
  }
}

// Precode lengths: 4 bits for every length 0 to 13 and for the repeat codes
// 16 and 17 (complete), so that any lengths up to 13 can be sent.
const std::vector<uint8_t> plainPrecode{4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 4, 4, 0};

// Code lengths sent one symbol each.
std::vector<LengthSymbol> asSent(const std::vector<uint8_t>& lengths) {
  std::vector<LengthSymbol> sent;
  sent.reserve(lengths.size());
  for (const uint8_t length : lengths) sent.push_back({length});
  return sent;
}

// Litlen lengths: `used` symbols given lengths, every other symbol unused, `count` in all.
std::vector<uint8_t> lengthsOf(size_t count,
                               std::initializer_list<std::pair<unsigned, uint8_t>> used) {
  std::vector<uint8_t> lengths(count, 0);
  for (const auto& [symbol, length] : used) lengths[symbol] = length;
  return lengths;
}

// A dynamic block with these codes (at most 13 bits a codeword) and symbols.
void dynamicBlock(DeflateWriter& w, bool last, const std::vector<uint8_t>& litlen,
                  const std::vector<uint8_t>& distance, const std::vector<Symbol>& symbols) {
  std::vector<uint8_t> all = litlen;
  all.insert(all.end(), distance.begin(), distance.end());
  dynamicHeader(w, last, static_cast<unsigned>(litlen.size()),
                static_cast<unsigned>(distance.size()), plainPrecode, asSent(all));
  writeSymbols(w, Code(litlen), Code(distance), symbols);
}

// A zlib stream around deflate data, with the checksum of `inflated` (what
// the data give, or what a lenient inflater would make of them).
Bytes zlibAround(const Bytes& deflate, const Bytes& inflated, const Bytes& header = {0x78, 0x9c}) {
  return Concat({header, deflate,
                 Be32(static_cast<uint32_t>(
                     adler32(1, inflated.data(), static_cast<uInt>(inflated.size()))))});
}

Bytes repeated(char c, size_t n) { return Bytes(n, static_cast<uint8_t>(c)); }

TEST(InflateExactly, HandMadeStreamsAsZlibJudgesThem) {
  struct Case {
    const char* name;
    Bytes stream;
    size_t size;
    bool zlibTakes;
    bool oursTakes;
  };
  std::vector<Case> cases;
  // The usual case: zlib's verdict, and ours the same.
  const auto add = [&](const char* name, const DeflateWriter& w, const Bytes& inflated,
                       bool zlibTakes) {
    cases.push_back({name, zlibAround(w.Data(), inflated), inflated.size(), zlibTakes, zlibTakes});
  };

  // A litlen code for 'a', 'b', the end of the block and length symbols 257
  // (3), 258 (4) and 284 (227 + 5 extra bits), complete; distance codes 0 (1)
  // and 1 (2) of one bit each.
  const std::vector<uint8_t> litlenAb =
      lengthsOf(285, {{'a', 2}, {'b', 3}, {256, 3}, {257, 2}, {258, 3}, {284, 3}});
  const std::vector<uint8_t> twoDistances{1, 1};
  {
    DeflateWriter w;
    fixedBlock(w, true, {literal('a'), match(257, 0), endOfBlock});
    add("fixed: a match at distance 1", w, repeated('a', 4), true);
  }
  for (const unsigned reserved : {286u, 287u}) {
    // A lenient inflater reads them as length 258.
    DeflateWriter w;
    fixedBlock(w, true, {literal('a'), match(reserved, 0), endOfBlock});
    add(reserved == 286 ? "fixed: length symbol 286" : "fixed: length symbol 287", w,
        repeated('a', 259), false);
  }
  for (const unsigned reserved : {30u, 31u}) {
    DeflateWriter w;
    fixedBlock(w, true, {literal('a'), literal('b'), match(257, reserved), endOfBlock});
    add(reserved == 30 ? "fixed: distance symbol 30" : "fixed: distance symbol 31", w,
        Bytes{'a', 'b', 'a', 'b', 'a'}, false);
  }
  {
    DeflateWriter w;
    fixedBlock(w, true, {literal('a'), literal('b'), match(257, 1), endOfBlock});
    add("fixed: distance 2 after 2 bytes", w, Bytes{'a', 'b', 'a', 'b', 'a'}, true);
    DeflateWriter tooFar;
    fixedBlock(tooFar, true, {literal('a'), literal('b'), match(257, 2), endOfBlock});
    add("fixed: distance 3 after 2 bytes", tooFar, Bytes{0, 'a', 'b', 0, 'a'}, false);
    DeflateWriter acrossBlocks;
    fixedBlock(acrossBlocks, false, {literal('a'), literal('b'), endOfBlock});
    storedBlock(acrossBlocks, false, {'c'});
    fixedBlock(acrossBlocks, true, {match(258, 2), endOfBlock});
    add("a distance back across blocks", acrossBlocks, Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a'},
        true);
  }
  {
    // 284 with its 5 extra bits all set is 258, which zlib takes.
    DeflateWriter w;
    fixedBlock(w, true, {literal('a'), Symbol{284, 31, 5, 0, 0, 0}, endOfBlock});
    add("fixed: length 284 with extra bits 31", w, repeated('a', 259), true);
  }
  {
    DeflateWriter w;
    dynamicBlock(w, true, litlenAb, twoDistances,
                 {literal('a'), literal('b'), match(258, 1), match(257, 0), endOfBlock});
    add("dynamic: a complete code", w, Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'b', 'b', 'b'}, true);
  }
  for (const unsigned litlenCount : {287u, 288u}) {
    DeflateWriter w;
    std::vector<uint8_t> litlen = litlenAb;
    litlen.resize(litlenCount, 0);
    dynamicBlock(w, true, litlen, twoDistances, {literal('a'), endOfBlock});
    add(litlenCount == 287 ? "dynamic: 287 litlen lengths" : "dynamic: 288 litlen lengths", w,
        Bytes{'a'}, false);
  }
  for (const unsigned distanceCount : {31u, 32u}) {
    DeflateWriter w;
    std::vector<uint8_t> distance = twoDistances;
    distance.resize(distanceCount, 0);
    dynamicBlock(w, true, litlenAb, distance, {literal('a'), endOfBlock});
    add(distanceCount == 31 ? "dynamic: 31 distance lengths" : "dynamic: 32 distance lengths", w,
        Bytes{'a'}, false);
  }
  {
    DeflateWriter w;
    dynamicBlock(w, true, lengthsOf(257, {{'a', 2}, {256, 2}}), twoDistances,
                 {literal('a'), endOfBlock});
    add("dynamic: an incomplete litlen code", w, Bytes{'a'}, false);
    DeflateWriter over;
    dynamicBlock(over, true, lengthsOf(257, {{'a', 1}, {'b', 1}, {256, 1}}), twoDistances,
                 {literal('a'), endOfBlock});
    add("dynamic: an over-subscribed litlen code", over, Bytes{'a'}, false);
    DeflateWriter noEnd;
    dynamicBlock(noEnd, true, lengthsOf(258, {{'a', 1}, {257, 1}}), twoDistances,
                 {literal('a'), endOfBlock});
    add("dynamic: no end-of-block code", noEnd, Bytes{'a'}, false);
  }
  {
    DeflateWriter w;
    storedBlock(w, false, {'x', 'y'});
    dynamicBlock(w, true, lengthsOf(257, {{256, 1}}), twoDistances, {endOfBlock});
    add("dynamic: only the end of the block, one 1-bit codeword", w, Bytes{'x', 'y'}, true);
    DeflateWriter unused;
    storedBlock(unused, false, {'x', 'y'});
    dynamicBlock(unused, true, lengthsOf(257, {{256, 1}}), twoDistances, {});
    unused.Bits(1, 1);  // the unused codeword
    add("dynamic: the unused codeword of a one-codeword litlen code", unused, Bytes{'x', 'y'},
        false);
  }
  {
    DeflateWriter w;
    dynamicBlock(w, true, litlenAb, {1}, {literal('b'), match(257, 0), endOfBlock});
    add("dynamic: one 1-bit distance codeword", w, repeated('b', 4), true);
    DeflateWriter unused;
    dynamicBlock(unused, true, litlenAb, {1}, {literal('b'), literal('b')});
    Code(litlenAb).Write(unused, 257);
    unused.Bits(1, 1);  // the unused distance codeword
    add("dynamic: the unused codeword of a one-codeword distance code", unused, repeated('b', 5),
        false);
    DeflateWriter none;
    dynamicBlock(none, true, litlenAb, {0}, {literal('a'), literal('b'), endOfBlock});
    add("dynamic: no distance codes, only literals", none, Bytes{'a', 'b'}, true);
    DeflateWriter noneUsed;
    dynamicBlock(noneUsed, true, litlenAb, {0}, {literal('a'), match(257, 0), endOfBlock});
    add("dynamic: a match with no distance codes", noneUsed, repeated('a', 4), false);
    DeflateWriter incomplete;
    dynamicBlock(incomplete, true, litlenAb, {2, 2, 2}, {literal('a'), match(257, 0), endOfBlock});
    add("dynamic: an incomplete distance code", incomplete, repeated('a', 4), false);
    DeflateWriter over;
    dynamicBlock(over, true, litlenAb, {1, 1, 1}, {literal('a'), match(257, 0), endOfBlock});
    add("dynamic: an over-subscribed distance code", over, repeated('a', 4), false);
  }
  {
    // Codewords of every length from 1 to 15 in both codes, so that the
    // subtables are used to their full depth: the longest for 'n', the end of
    // the block, length 3 and distances 1 and 2.
    std::vector<uint8_t> litlen(258, 0), distance(16, 0);
    for (unsigned i = 0; i < 14; ++i) litlen['a' + i] = static_cast<uint8_t>(i + 1);
    litlen[256] = litlen[257] = 15;
    litlen['n'] = 14;
    distance[0] = distance[1] = 15;
    for (unsigned i = 2; i < 16; ++i) distance[i] = static_cast<uint8_t>(16 - i);
    std::vector<uint8_t> all = litlen;
    all.insert(all.end(), distance.begin(), distance.end());
    std::vector<uint8_t> precodeLengths(19, 0);
    std::fill_n(precodeLengths.begin(), 16, 4);
    DeflateWriter w;
    dynamicHeader(w, true, 258, 16, precodeLengths, asSent(all));
    Bytes inflated;
    std::vector<Symbol> symbols;
    for (unsigned i = 0; i < 14; ++i) {
      symbols.push_back(literal(static_cast<uint8_t>('a' + i)));
      inflated.push_back(static_cast<uint8_t>('a' + i));
    }
    symbols.push_back(match(257, 0));
    symbols.push_back(match(257, 1));
    symbols.push_back(endOfBlock);
    for (const size_t distanceBack : {1, 1, 1, 2, 2, 2})
      inflated.push_back(inflated[inflated.size() - distanceBack]);
    writeSymbols(w, Code(litlen), Code(distance), symbols);
    add("dynamic: codewords up to 15 bits", w, inflated, true);
  }
  {
    // The precode: over-subscribed, incomplete, and its repeat codes.
    std::vector<uint8_t> overPrecode = plainPrecode;
    overPrecode[14] = 4;
    DeflateWriter over;
    std::vector<uint8_t> all = litlenAb;
    all.insert(all.end(), twoDistances.begin(), twoDistances.end());
    dynamicHeader(over, true, 285, 2, overPrecode, asSent(all));
    add("dynamic: an over-subscribed precode", over, Bytes{'a'}, false);
    std::vector<uint8_t> incompletePrecode = plainPrecode;
    incompletePrecode[17] = 0;
    DeflateWriter incomplete;
    dynamicHeader(incomplete, true, 285, 2, incompletePrecode, asSent(all));
    add("dynamic: an incomplete precode", incomplete, Bytes{'a'}, false);

    DeflateWriter firstRepeat;
    dynamicHeader(firstRepeat, true, 257, 1, plainPrecode, {{16, 0}});
    add("dynamic: repeat code 16 first", firstRepeat, Bytes{'a'}, false);
    // The litlen lengths with runs of 3 to 10 zeros sent as code 17, then
    // the two distance lengths.
    std::vector<LengthSymbol> sent;
    for (unsigned symbol = 0; symbol < litlenAb.size();) {
      unsigned zeros = 0;
      while (symbol + zeros < litlenAb.size() && litlenAb[symbol + zeros] == 0 && zeros < 10)
        ++zeros;
      if (zeros >= 3) {
        sent.push_back({17, zeros - 3});
        symbol += zeros;
      } else {
        sent.push_back({litlenAb[symbol++]});
      }
    }
    sent.push_back({1});
    std::vector<LengthSymbol> pastEnd = sent;
    sent.push_back({1});
    DeflateWriter zeroRuns;
    dynamicHeader(zeroRuns, true, 285, 2, plainPrecode, sent);
    writeSymbols(zeroRuns, Code(litlenAb), Code(twoDistances),
                 {literal('a'), match(257, 0), endOfBlock});
    add("dynamic: zero runs sent with repeat code 17", zeroRuns, repeated('a', 4), true);
    pastEnd.push_back({16, 0});  // three more ones where one is left
    DeflateWriter past;
    dynamicHeader(past, true, 285, 2, plainPrecode, pastEnd);
    add("dynamic: a repeat past the last length", past, Bytes{'a'}, false);

    // Code 16 repeating the last litlen length (of 257) into the first two
    // distance lengths, which zlib allows.
    const std::vector<uint8_t> litlenA = lengthsOf(258, {{'a', 1}, {256, 2}, {257, 2}});
    for (const uint32_t extra : {0u, 3u}) {
      std::vector<LengthSymbol> across =
          asSent(std::vector<uint8_t>(litlenA.begin(), litlenA.end() - 1));
      across.push_back({16, extra});  // 3 (or 6) times 2
      across.push_back({2});
      across.push_back({2});
      DeflateWriter w;
      dynamicHeader(w, true, 258, 4, plainPrecode, across);
      writeSymbols(w, Code(litlenA), Code({2, 2, 2, 2}), {literal('a'), match(257, 0), endOfBlock});
      add(extra == 0 ? "dynamic: a repeat from the litlen into the distance lengths"
                     : "dynamic: a repeat from the litlen lengths past the last distance length",
          w, repeated('a', 4), extra == 0);
    }
  }
  {
    DeflateWriter w;
    storedBlock(w, true, {'s', 't'});
    add("stored: LEN and NLEN agree", w, Bytes{'s', 't'}, true);
    DeflateWriter bad;
    storedBlock(bad, true, {'s', 't'}, 0x0100);
    add("stored: NLEN not LEN's complement", bad, Bytes{'s', 't'}, false);
    DeflateWriter empty;
    storedBlock(empty, false, {});
    storedBlock(empty, true, {'e'});
    add("stored: an empty block, then one byte", empty, Bytes{'e'}, true);
    DeflateWriter alone;
    storedBlock(alone, true, {});
    add("stored: an empty block alone, nothing inflated", alone, Bytes{}, true);
    DeflateWriter cut;
    storedBlock(cut, true, {'s', 't', 'u'});
    Bytes cutData = cut.Data();
    cutData.pop_back();
    cases.push_back(
        {"stored: the data cut short", zlibAround(cutData, {'s', 't', 'u'}), 3, false, false});
  }
  {
    DeflateWriter w;
    w.Bits(1, 1).Bits(3, 2).Bits(0, 13);
    add("block type 3", w, Bytes{'a'}, false);
  }
  {
    DeflateWriter w;
    fixedBlock(w, true, {literal('a'), literal('b'), literal('c'), endOfBlock});
    const Bytes abc{'a', 'b', 'c'};
    const Bytes good = zlibAround(w.Data(), abc);
    Bytes badChecksum = good;
    badChecksum.back() ^= 1;
    cases.push_back({"a bad Adler-32", badChecksum, 3, false, false});
    cases.push_back({"a byte after the checksum", Concat({good, {0}}), 3, false, false});
    cases.push_back({"output one byte short", good, 4, false, false});
    cases.push_back({"output one byte over", good, 2, false, false});
    cases.push_back(
        {"the checksum cut short", Bytes(good.begin(), good.end() - 1), 3, false, false});
    cases.push_back(
        {"CINFO 6 (a 16 KiB window)", zlibAround(w.Data(), abc, {0x68, 0x81}), 3, true, false});
    cases.push_back({"CINFO 8", zlibAround(w.Data(), abc, {0x88, 0x98}), 3, false, false});
    cases.push_back({"a preset dictionary", Concat({{0x78, 0xbb}, Be32(1), w.Data(), Be32(0)}), 3,
                     false, false});
    cases.push_back({"header check not a multiple of 31", zlibAround(w.Data(), abc, {0x78, 0x9d}),
                     3, false, false});
    cases.push_back({"method 7", zlibAround(w.Data(), abc, {0x77, 0x85}), 3, false, false});
    cases.push_back({"header alone", Bytes{0x78, 0x9c}, 0, false, false});
  }

  for (const Case& c : cases) {
    EXPECT_EQ(zlibInflated(c.stream, c.size).has_value(), c.zlibTakes) << c.name << " (zlib)";
    EXPECT_EQ(oursInflated(c.stream, c.size).has_value(), c.oursTakes) << c.name;
    EXPECT_EQ(disagreement(c.stream, c.size), "") << c.name;
  }
}

// Every version of the block loop the processor runs takes what the portable
// one takes, with the same bytes, and declines what it declines: the raw
// deflate data of every compressor's streams of each kind of data, and
// damaged copies of some. The data ends at a guard page, so that reading past
// it faults, and guard bytes after the output show a write past it.
TEST(InflateBlocks, VersionsAgreeWithThePortableOne) {
  const auto versions = base::RunnableKernels(image::png::InflateBlocksVersions());
  ASSERT_FALSE(versions.empty());
  ASSERT_EQ(versions.front().needs, base::CpuFeature::Portable);
  struct Case {
    std::string how;
    Bytes deflate;
    size_t inflatedBytes;
  };
  std::vector<Case> cases;
  std::mt19937 random(2027);
  for (int kind = 0; kind < 4; ++kind) {
    for (const size_t size : {size_t{300}, size_t{70000}}) {
      const Bytes raw = sampleData(kind, size, static_cast<uint32_t>(kind * 5 + size));
      for (const Compressed& c : everyCompression(raw)) {
        const Bytes deflate(c.stream.begin() + 2, c.stream.end() - 4);
        const std::string how =
            c.how + ", kind " + std::to_string(kind) + ", " + std::to_string(size) + " bytes";
        for (int round = 0; round < 8; ++round) {
          Bytes damaged = deflate;
          switch (round % 4) {
            case 0:
              damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
              break;
            case 1:
              damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
              break;
            case 2:
              damaged.resize(random() % damaged.size());
              break;
            default:
              damaged.push_back(static_cast<uint8_t>(random()));
          }
          cases.push_back({how + ", damaged " + std::to_string(round), damaged, size});
        }
        cases.push_back({how, deflate, size});
      }
    }
  }

  constexpr size_t guardBytes = 64;
  constexpr uint8_t guard = 0x3C;
  size_t taken = 0;
  for (const Case& c : cases) {
    const test_support::BytesBeforeGuardPage deflate(c.deflate);
    ASSERT_TRUE(deflate.data());
    Bytes reference(c.inflatedBytes + guardBytes, guard);
    const bool referenceTakes =
        versions.front().run(deflate.span(), std::span(reference).first(c.inflatedBytes));
    taken += referenceTakes;
    for (const auto& version : versions) {
      Bytes out(c.inflatedBytes + guardBytes, guard);
      const bool takes = version.run(deflate.span(), std::span(out).first(c.inflatedBytes));
      ASSERT_EQ(takes, referenceTakes) << version.name << ": " << c.how;
      ASSERT_TRUE(
          std::all_of(out.end() - guardBytes, out.end(), [](uint8_t b) { return b == guard; }))
          << version.name << " writes past the output: " << c.how;
      if (takes) {
        ASSERT_TRUE(out == reference) << version.name << ": " << c.how;
      }
    }
  }
  // The undamaged streams and some damaged ones are taken; most damaged ones are not.
  EXPECT_GT(taken, cases.size() / 9);
  EXPECT_LT(taken, cases.size() / 2);
}

}  // namespace
