// The inflater's block loop and the decoding tables it builds, shared by the
// portable version (inflate.cpp) and the BMI2 one (inflate_x86.cpp), whose
// shifts by a register and bit-field extracts (shrx, bzhi) shorten the loop.
// Everything here is internal to each of the two files, so that each
// version's helpers are inlined into it as one file's would be.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/byte_order.h"

namespace zip2apng::image::png {
namespace {

// Decoding tables are arrays of 32-bit entries, indexed by the next bits of
// the stream (deflate sends codewords first bit first, so the table index is
// the codeword bit-reversed). Codewords longer than a table's root bits go on
// in a subtable that the root entry links to. An entry holds:
//   bits 0-7    the bits it consumes: its codeword's (within its table) and
//               any extra bits that follow; for a link, the root bits
//   bits 8-11   its codeword's bits within its table, where the extra bits
//               begin; for a link, the subtable's index bits
//   bits 12-15  what it is (the flags below; none for a length or distance)
//   bits 16-31  the literal byte, the length or distance before its extra
//               bits, or the linked subtable's offset
// A root entry of a literal/length table may hold two literals, the second in
// bits 24-31, when both codewords fit in the root bits together: it consumes
// both, and its codeword's bits are the first one's.
constexpr uint32_t literalFlag = 0x1000;
constexpr uint32_t endOfBlockFlag = 0x2000;
constexpr uint32_t subtableFlag = 0x4000;
// A codeword no symbol has (of an incomplete code), or a symbol zlib refuses;
// with literalFlag, a second literal.
constexpr uint32_t invalidFlag = 0x8000;
constexpr uint32_t secondLiteralFlag = 0x8000;

constexpr uint32_t leaf(uint32_t value, uint32_t flags, unsigned codeBits, unsigned extraBits) {
  return value << 16 | flags | codeBits << 8 | (codeBits + extraBits);
}
constexpr uint32_t link(size_t offset, unsigned subtableBits, unsigned rootBits) {
  return static_cast<uint32_t>(offset) << 16 | subtableFlag | subtableBits << 8 | rootBits;
}
constexpr unsigned consumedBits(uint32_t entry) { return entry & 0xff; }
constexpr unsigned codeBitsOf(uint32_t entry) { return (entry >> 8) & 0xf; }
constexpr uint32_t valueOf(uint32_t entry) { return entry >> 16; }
constexpr unsigned literalsOf(uint32_t entry) { return 1 + ((entry >> 15) & 1); }
// The extra bits behind a length's or distance's codeword in `bits`, which
// starts at it. Such an entry has no flags, so that its second byte is its
// codeword's bits alone (the bytes as they are make a BMI2 bzhi and shrx).
constexpr uint32_t extraOf(uint64_t bits, uint32_t entry) {
  return static_cast<uint32_t>((bits & ((uint64_t{1} << static_cast<uint8_t>(entry)) - 1)) >>
                               static_cast<uint8_t>(entry >> 8));
}

constexpr unsigned maxCodeBits = 15;
constexpr unsigned litlenRootBits = 11;
constexpr unsigned distanceRootBits = 8;
constexpr unsigned precodeRootBits = 7;
// The most entries a complete code of 288 (32) symbols with codewords up to
// 15 bits takes with these root bits, as zlib's "enough" counts them.
constexpr size_t litlenTableSize = 2342;
constexpr size_t distanceTableSize = 402;
constexpr size_t precodeTableSize = size_t{1} << precodeRootBits;

constexpr unsigned litlenSymbols = 288;  // the fixed code's; a dynamic one has at most 286
constexpr unsigned dynamicLitlenSymbols = 286;
constexpr unsigned distanceSymbols = 32;  // the fixed code's; a dynamic one has at most 30
constexpr unsigned dynamicDistanceSymbols = 30;
constexpr unsigned precodeSymbols = 19;
constexpr unsigned endOfBlock = 256;
constexpr unsigned longestMatch = 258;

constexpr std::array<uint16_t, 29> lengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                              15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> lengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> distanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> distanceExtraBits{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block header lists the precode's lengths.
constexpr std::array<uint8_t, precodeSymbols> precodeOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class CodeKind : uint8_t { Precode, Litlen, Distance };

// A symbol's entry for a codeword of no bits: its value, flags and extra
// bits. Its codeword's bits are added to both its first bytes (leaf()).
constexpr uint32_t bareLeafOf(CodeKind kind, unsigned symbol) {
  switch (kind) {
    case CodeKind::Precode:
      return leaf(symbol, 0, 0, 0);
    case CodeKind::Litlen:
      if (symbol < endOfBlock) return leaf(symbol, literalFlag, 0, 0);
      if (symbol == endOfBlock) return leaf(0, endOfBlockFlag, 0, 0);
      if (symbol < endOfBlock + 1 + lengthBase.size())
        return leaf(lengthBase[symbol - endOfBlock - 1], 0, 0,
                    lengthExtraBits[symbol - endOfBlock - 1]);
      return leaf(0, invalidFlag, 0, 0);  // 286 and 287 of the fixed code
    case CodeKind::Distance:
      if (symbol < distanceBase.size())
        return leaf(distanceBase[symbol], 0, 0, distanceExtraBits[symbol]);
      return leaf(0, invalidFlag, 0, 0);  // 30 and 31 of the fixed code
  }
  return leaf(0, invalidFlag, 0, 0);
}

template <CodeKind kind, size_t symbols>
constexpr std::array<uint32_t, symbols> bareLeaves() {
  std::array<uint32_t, symbols> leaves{};
  for (unsigned symbol = 0; symbol < symbols; ++symbol) leaves[symbol] = bareLeafOf(kind, symbol);
  return leaves;
}
constexpr std::array<uint32_t, precodeSymbols> precodeLeaves =
    bareLeaves<CodeKind::Precode, precodeSymbols>();
constexpr std::array<uint32_t, litlenSymbols> litlenLeaves =
    bareLeaves<CodeKind::Litlen, litlenSymbols>();
constexpr std::array<uint32_t, distanceSymbols> distanceLeaves =
    bareLeaves<CodeKind::Distance, distanceSymbols>();

constexpr uint32_t withCodeBits(uint32_t bareLeaf, unsigned codeBits) {
  return bareLeaf + codeBits * 0x101;
}

// Builds the decoding table of the canonical code whose codeword lengths are
// `lengths` (0: the symbol is unused). False where zlib refuses the lengths
// (an over-subscribed code, an incomplete one but for a literal/length or
// distance code whose only codeword has 1 bit, which zlib takes and refuses
// only when the unused codeword is read) or the table would not fit.
bool buildTable(std::span<uint32_t> table, unsigned rootBits, std::span<const uint8_t> lengths,
                CodeKind kind) {
  std::array<uint16_t, maxCodeBits + 1> count{};
  for (const uint8_t length : lengths) ++count[length];
  unsigned longest = maxCodeBits;
  while (longest > 0 && count[longest] == 0) --longest;
  int unused = 1;  // codewords left at each length
  for (unsigned length = 1; length <= maxCodeBits; ++length) {
    unused = 2 * unused - count[length];
    if (unused < 0) return false;
  }
  const size_t rootSize = size_t{1} << rootBits;
  const uint32_t invalid = leaf(0, invalidFlag, 0, 0);
  if (unused > 0) {
    if (kind == CodeKind::Precode || longest > 1) return false;
    if (longest == 0) {  // no codeword at all
      std::fill_n(table.begin(), rootSize, invalid);
      return true;
    }
    table[1] = invalid;  // the codeword no symbol has; copied on below
  }
  const uint32_t* const leaves = kind == CodeKind::Precode  ? precodeLeaves.data()
                                 : kind == CodeKind::Litlen ? litlenLeaves.data()
                                                            : distanceLeaves.data();

  // The used symbols by codeword length, then by symbol: canonical order.
  std::array<uint16_t, maxCodeBits + 2> firstOfLength{};
  for (unsigned length = 1; length <= maxCodeBits; ++length)
    firstOfLength[length + 1] = static_cast<uint16_t>(firstOfLength[length] + count[length]);
  const size_t used = firstOfLength[maxCodeBits + 1];
  std::array<uint16_t, litlenSymbols> sorted{};
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0)
      sorted[firstOfLength[lengths[symbol]]++] = static_cast<uint16_t>(symbol);

  // The canonical codeword, bit-reversed (first bit lowest), as the table
  // indexes it: the next one of the same length is this plus one with the
  // bits reversed, and a longer one goes on from it with zeros, which leaves
  // it as it is. After the last codeword there is none to advance to.
  uint32_t codeword = 0;
  size_t placed = 0;
  const auto advance = [&codeword, &placed, used](unsigned length) {
    if (++placed == used) return;
    const uint32_t highestZero = uint32_t{1}
                                 << (std::bit_width(codeword ^ ((uint32_t{1} << length) - 1)) - 1);
    codeword = (codeword & (highestZero - 1)) | highestZero;
  };

  // Codewords no longer than the root bits: while those of one length are
  // placed the table is taken to have that many index bits, so that each
  // codeword has one entry; the table then doubles, its first half copied.
  for (unsigned length = 1; length <= rootBits; ++length) {
    for (unsigned n = 0; n < count[length]; ++n) {
      table[codeword] = withCodeBits(leaves[sorted[placed]], length);
      advance(length);
    }
    if (length < rootBits)
      std::memcpy(&table[size_t{1} << length], table.data(), sizeof(uint32_t) << length);
  }

  // Longer ones in subtables, linked from the root entries of their first
  // root bits (overwriting what the doubling copied there).
  std::array<uint16_t, maxCodeBits + 1> remaining = count;  // not yet placed, by length
  size_t nextSubtable = rootSize;
  size_t subtablePrefix = rootSize;  // the root index of the subtable being filled; none yet
  size_t subtableStart = 0;
  unsigned subtableBits = 0;
  for (unsigned length = rootBits + 1; length <= longest; ++length) {
    for (; remaining[length] > 0; --remaining[length]) {
      const size_t prefix = codeword & (rootSize - 1);
      if (prefix != subtablePrefix) {
        // A new subtable, as wide as the codewords under this prefix need:
        // they are the next ones in canonical order.
        subtableBits = length - rootBits;
        int room = 1 << subtableBits;
        while (subtableBits + rootBits < longest) {
          room -= remaining[subtableBits + rootBits];
          if (room <= 0) break;
          ++subtableBits;
          room <<= 1;
        }
        if (nextSubtable + (size_t{1} << subtableBits) > table.size()) return false;
        table[prefix] = link(nextSubtable, subtableBits, rootBits);
        subtablePrefix = prefix;
        subtableStart = nextSubtable;
        nextSubtable += size_t{1} << subtableBits;
      }
      const unsigned bitsInSubtable = length - rootBits;
      const uint32_t entry = withCodeBits(leaves[sorted[placed]], bitsInSubtable);
      for (size_t at = codeword >> rootBits; at < size_t{1} << subtableBits;
           at += size_t{1} << bitsInSubtable)
        table[subtableStart + at] = entry;
      advance(length);
    }
  }
  return true;
}

// How many root entries of a literal/length table with the codeword lengths
// `lengths` would hold literal pairs: how often, by the code's own reckoning,
// a lookup would find two literals, in 2^-litlenRootBits.
size_t literalPairEntries(std::span<const uint8_t> lengths) {
  std::array<size_t, litlenRootBits + 1> literalsOfLength{};
  for (unsigned symbol = 0; symbol < endOfBlock; ++symbol)
    if (lengths[symbol] <= litlenRootBits) ++literalsOfLength[lengths[symbol]];
  size_t pairs = 0;
  for (unsigned first = 1; first < litlenRootBits; ++first)
    for (unsigned second = 1; first + second <= litlenRootBits; ++second)
      pairs += literalsOfLength[first] * literalsOfLength[second]
               << (litlenRootBits - first - second);
  return pairs;
}

// Makes the literal pairs of a built literal/length table: each root entry of
// a literal whose codeword leaves room for another. The root entry of the
// bits after the first codeword is the next symbol's when its codeword fits
// in them; from the highest index down, that entry (at a lower index) is not
// yet a pair.
void pairLiterals(std::span<uint32_t> litlen) {
  for (size_t index = size_t{1} << litlenRootBits; index-- > 0;) {
    const uint32_t first = litlen[index];
    if ((first & literalFlag) == 0) continue;
    const unsigned firstBits = consumedBits(first);
    const uint32_t second = litlen[index >> firstBits];
    if ((second & literalFlag) != 0 && consumedBits(second) <= litlenRootBits - firstBits)
      litlen[index] = first + (valueOf(second) << 24) + secondLiteralFlag + consumedBits(second);
  }
}

struct Tables {
  std::array<uint32_t, litlenTableSize> litlen;
  std::array<uint32_t, distanceTableSize> distance;
  // Whether `litlen` holds literal pairs: only where they are frequent, as
  // each literal then costs the fast part more.
  bool literalPairs = false;
};

const Tables& fixedTables() {
  static const Tables fixed = [] {
    Tables tables{};
    std::array<uint8_t, litlenSymbols> litlen{};
    std::fill_n(litlen.begin(), 144, 8);
    std::fill_n(litlen.begin() + 144, 112, 9);
    std::fill_n(litlen.begin() + 256, 24, 7);
    std::fill_n(litlen.begin() + 280, 8, 8);
    std::array<uint8_t, distanceSymbols> distance{};
    distance.fill(5);
    // Both codes are complete and fit their tables.
    buildTable(tables.litlen, litlenRootBits, litlen, CodeKind::Litlen);
    buildTable(tables.distance, distanceRootBits, distance, CodeKind::Distance);
    return tables;
  }();
  return fixed;
}

// Bytes past the input's end that a refill may take as zeros: as many as the
// bit buffer holds. A stream that would use any of them is declined at its
// end; more are never needed.
constexpr unsigned maxOverreadBytes = 8;
// The decoding loop's fast part runs while two refills may load a whole word
// each (the second at most 7 bytes on) and two entries' literals (two each,
// written as two bytes always) and a match may be written, the match copied
// four words at once and a word at a time beyond its end, without leaving the
// output.
constexpr size_t fastInputBytes = 2 * sizeof(uint64_t) - 1;
constexpr size_t fastOutputBytes = 2 * 2 + longestMatch + 32;

// GCC's RTL loop-invariant motion takes the all-ones constant of the decoding
// loop's bit masks out of the loop into a register, after which the masks are
// no longer made with BMI2's bzhi, and the BMI2 version runs about 5% slower.
#if defined(__GNUC__) && !defined(__clang__)
#define ZIP2APNG_KEEP_MASK_CONSTANTS __attribute__((optimize("no-move-loop-invariants")))
#else
#define ZIP2APNG_KEEP_MASK_CONSTANTS
#endif
// The two versions of the decoding loop's fast part are lambdas, which the
// compiler would otherwise keep out of line, their locals in memory.
#if defined(__GNUC__)
#define ZIP2APNG_ALWAYS_INLINE __attribute__((always_inline))
#else
#define ZIP2APNG_ALWAYS_INLINE
#endif

void copyWord(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, sizeof(uint64_t)); }

// Inflates the raw deflate data `deflate` into `output`, which they must fill
// exactly, ending at their last byte; false when zlib would refuse them or
// they do not. Each version of the inflater is this body compiled for its
// instruction set, with ZIP2APNG_KEEP_MASK_CONSTANTS.
ZIP2APNG_ALWAYS_INLINE inline bool inflateBlocksBody(std::span<const uint8_t> deflate,
                                                     std::span<uint8_t> output) {
  const uint8_t* in = deflate.data();
  const uint8_t* const inEnd = in + deflate.size();
  uint8_t* out = output.data();
  uint8_t* const outStart = out;
  uint8_t* const outEnd = out + output.size();
  // The next `count` bits of the stream, first bit lowest. Bits above them
  // may hold the following bits already: refills put the same ones there.
  uint64_t bits = 0;
  unsigned count = 0;
  unsigned overread = 0;  // zero bytes the buffer took beyond the input's end

  // Fills the buffer to 56 bits or more; false once a stream would have to
  // be read too far beyond its end.
  const auto refill = [&]() -> bool {
    if (static_cast<size_t>(inEnd - in) >= sizeof(uint64_t)) {
      bits |= base::LoadLe64(in) << count;
      in += 7 - (count >> 3);
      count |= 56;
      return true;
    }
    for (; count <= 56; count += 8) {
      if (in != inEnd)
        bits |= uint64_t{*in++} << count;
      else if (++overread > maxOverreadBytes)
        return false;
    }
    return true;
  };
  const auto consume = [&](unsigned n) {
    bits >>= n;
    count -= n;
  };
  // After dropping the bits up to the next byte: where the stream goes on in
  // the input, or null when it has gone beyond its end.
  const auto bytePosition = [&]() -> const uint8_t* {
    const unsigned buffered = count >> 3;
    if (buffered < overread) return nullptr;
    return in - (buffered - overread);
  };

  // The fast part runs while `in` is before inFastLimit and `out` before
  // outFastLimit (never, for a stream or an output too short for it).
  const uint8_t* const inFastLimit =
      deflate.size() >= fastInputBytes ? inEnd - (fastInputBytes - 1) : deflate.data();
  uint8_t* const outFastLimit =
      output.size() >= fastOutputBytes ? outEnd - (fastOutputBytes - 1) : outStart;

  Tables dynamic;
  std::array<uint32_t, precodeTableSize> precode{};
  for (bool last = false; !last;) {
    if (!refill()) return false;
    last = (bits & 1) != 0;
    const unsigned type = (bits >> 1) & 3;
    consume(3);

    if (type == 0) {  // stored
      const uint8_t* at = bytePosition();
      if (!at || inEnd - at < 4) return false;
      const uint16_t length = base::LoadLe16(at);
      if ((length ^ base::LoadLe16(at + 2)) != 0xffff) return false;
      at += 4;
      if (static_cast<size_t>(inEnd - at) < length || static_cast<size_t>(outEnd - out) < length)
        return false;
      if (length > 0) std::memcpy(out, at, length);  // `out` may be null when empty
      out += length;
      in = at + length;
      bits = 0;
      count = 0;
      overread = 0;
      continue;
    }

    const Tables* tables = &dynamic;
    if (type == 1) {
      tables = &fixedTables();
    } else if (type == 2) {
      const unsigned litlenCount = (bits & 31) + 257;
      const unsigned distanceCount = ((bits >> 5) & 31) + 1;
      const unsigned precodeCount = ((bits >> 10) & 15) + 4;
      consume(14);
      if (litlenCount > dynamicLitlenSymbols || distanceCount > dynamicDistanceSymbols)
        return false;
      std::array<uint8_t, precodeSymbols> precodeLengths{};
      for (unsigned i = 0; i < precodeCount; ++i) {
        if (count < 3 && !refill()) return false;
        precodeLengths[precodeOrder[i]] = bits & 7;
        consume(3);
      }
      if (!buildTable(precode, precodeRootBits, precodeLengths, CodeKind::Precode)) return false;
      // The precode is complete and no longer than the table's bits: every
      // entry is a symbol.
      std::array<uint8_t, dynamicLitlenSymbols + dynamicDistanceSymbols> lengths{};
      const unsigned total = litlenCount + distanceCount;
      for (unsigned have = 0; have < total;) {
        if (count < 14 && !refill()) return false;  // a codeword and its extra bits
        const uint32_t entry = precode[bits & (precodeTableSize - 1)];
        consume(codeBitsOf(entry));
        const unsigned symbol = valueOf(entry);
        if (symbol < 16) {
          lengths[have++] = static_cast<uint8_t>(symbol);
          continue;
        }
        uint8_t repeated = 0;
        unsigned times = 0;
        if (symbol == 16) {
          if (have == 0) return false;
          repeated = lengths[have - 1];
          times = 3 + (bits & 3);
          consume(2);
        } else if (symbol == 17) {
          times = 3 + (bits & 7);
          consume(3);
        } else {
          times = 11 + (bits & 127);
          consume(7);
        }
        if (times > total - have) return false;
        std::fill_n(lengths.begin() + have, times, repeated);
        have += times;
      }
      if (lengths[endOfBlock] == 0) return false;
      const std::span<const uint8_t> all(lengths);
      if (!buildTable(dynamic.litlen, litlenRootBits, all.first(litlenCount), CodeKind::Litlen) ||
          !buildTable(dynamic.distance, distanceRootBits, all.subspan(litlenCount, distanceCount),
                      CodeKind::Distance))
        return false;
      // Pairs where a quarter of the lookups or more would find two literals.
      dynamic.literalPairs = literalPairEntries(all) >= (size_t{1} << litlenRootBits) / 4;
      if (dynamic.literalPairs) pairLiterals(dynamic.litlen);
    } else {
      return false;
    }

    const uint32_t* const litlen = tables->litlen.data();
    const uint32_t* const distances = tables->distance.data();
    constexpr uint64_t litlenMask = (uint64_t{1} << litlenRootBits) - 1;
    constexpr uint64_t distanceMask = (uint64_t{1} << distanceRootBits) - 1;
    const auto subtableEntry = [&](const uint32_t* table, uint32_t linkEntry) {
      consume(consumedBits(linkEntry));
      return table[valueOf(linkEntry) + (bits & ((uint64_t{1} << codeBitsOf(linkEntry)) - 1))];
    };

    // The fast part. A refill loads a whole word, so that all 64 bits of the
    // buffer are the stream's. The looked-up entry is consumed at once, its
    // bits kept in `saved` for its extra bits. One refill is enough for three
    // literals from the root table and the next lookup, or for a match (a
    // 15-bit codeword and 5 extra bits, a 15-bit one and 13) and the next
    // codeword's root bits, which are looked up before the match is copied;
    // after two literals and a length, a second refill makes room for the
    // distance.
    bool blockEnded = false;
    // One version of the fast part for each kind of table: literal pairs
    // (`literalPairs` true) or single literals. False when the stream is
    // declined.
    const auto fastPart = [&](auto literalPairs) ZIP2APNG_ALWAYS_INLINE -> bool {
      // The buffer in locals of the fast part's own, which the compiler keeps
      // in registers through the loop. Its count is the low byte of
      // `fastCount`: whole entries are subtracted from it, which leaves their
      // upper bits above that byte (an entry consumes fewer than 64 bits, so
      // that its low 6 bits are what it consumes), and saves a zero extension.
      uint64_t fastBits = bits;
      uint32_t fastCount = count;
      const uint8_t* fastIn = in;
      uint8_t* fastOut = out;
      const auto refillWord = [&fastBits, &fastCount, &fastIn] {
        fastBits |= base::LoadLe64(fastIn) << (fastCount & 63);
        fastIn += 7 - ((fastCount >> 3) & 7);
        fastCount |= 56;
      };
      const auto take = [&fastBits, &fastCount](uint32_t taken) {
        fastBits >>= static_cast<uint8_t>(taken);
        fastCount -= taken;
      };
      // Both bytes of a literal entry, the second one overwritten later when
      // the entry has one literal.
      const auto putLiterals = [&fastOut](uint32_t literals) {
        if constexpr (!decltype(literalPairs)::value) {
          *fastOut++ = static_cast<uint8_t>(valueOf(literals));
        } else {
          const auto both = static_cast<uint16_t>(literals >> 16);
          if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(fastOut, &both, sizeof both);
          } else {
            fastOut[0] = static_cast<uint8_t>(both);
            fastOut[1] = static_cast<uint8_t>(both >> 8);
          }
          fastOut += literalsOf(literals);
        }
      };
      constexpr uint32_t exceptionalFlags = subtableFlag | endOfBlockFlag | invalidFlag;
      uint32_t entry = 0;
      if (fastIn < inFastLimit && fastOut < outFastLimit) {
        refillWord();
        entry = litlen[fastBits & litlenMask];
      }
      while (fastIn < inFastLimit && fastOut < outFastLimit) {
        refillWord();  // adds bits above those `entry` was looked up with
        uint64_t saved = fastBits;
        take(entry);
        if (entry & literalFlag) {
          putLiterals(entry);
          entry = litlen[fastBits & litlenMask];
          saved = fastBits;
          take(entry);
          if (entry & literalFlag) {
            putLiterals(entry);
            entry = litlen[fastBits & litlenMask];
            saved = fastBits;
            take(entry);
            if (entry & literalFlag) {
              putLiterals(entry);
              entry = litlen[fastBits & litlenMask];
              continue;
            }
          }
          refillWord();
        }
        if (entry & exceptionalFlags) {
          if (entry & subtableFlag) {
            entry = litlen[valueOf(entry) + (fastBits & ((uint64_t{1} << codeBitsOf(entry)) - 1))];
            saved = fastBits;
            take(entry);
            if (entry & literalFlag) {
              *fastOut++ = static_cast<uint8_t>(valueOf(entry));
              entry = litlen[fastBits & litlenMask];
              continue;
            }
          }
          if (entry & invalidFlag) return false;
          if (entry & endOfBlockFlag) {
            blockEnded = true;
            break;
          }
        }
        const uint32_t length = valueOf(entry) + extraOf(saved, entry);
        entry = distances[fastBits & distanceMask];
        saved = fastBits;
        take(entry);
        if (entry & subtableFlag) {
          entry = distances[valueOf(entry) + (fastBits & ((uint64_t{1} << codeBitsOf(entry)) - 1))];
          saved = fastBits;
          take(entry);
        }
        if (entry & invalidFlag) return false;
        const uint32_t distance = valueOf(entry) + extraOf(saved, entry);
        if (distance > static_cast<size_t>(fastOut - outStart)) return false;
        entry = litlen[fastBits & litlenMask];

        // Copied a word at a time, the first four words at once (most matches
        // are shorter); the last word may run up to 31 bytes beyond the match,
        // within the output, to be overwritten later.
        uint8_t* const matchEnd = fastOut + length;
        if (distance >= sizeof(uint64_t)) {
          const uint8_t* from = fastOut - distance;
          for (int word = 0; word < 4; ++word) {
            copyWord(fastOut, from);
            fastOut += sizeof(uint64_t);
            from += sizeof(uint64_t);
          }
          while (fastOut < matchEnd) {
            copyWord(fastOut, from);
            fastOut += sizeof(uint64_t);
            from += sizeof(uint64_t);
          }
        } else if (distance == 1) {
          const uint64_t word = uint64_t{fastOut[-1]} * 0x0101010101010101;
          for (int i = 0; i < 4; ++i) {
            std::memcpy(fastOut, &word, sizeof word);
            fastOut += sizeof word;
          }
          while (fastOut < matchEnd) {
            std::memcpy(fastOut, &word, sizeof word);
            fastOut += sizeof word;
          }
        } else {
          // Each word's first `distance` bytes are right: a step that long.
          do {
            copyWord(fastOut, fastOut - distance);
            fastOut += distance;
          } while (fastOut < matchEnd);
        }
        fastOut = matchEnd;
      }
      bits = fastBits;
      count = fastCount & 0xff;
      in = fastIn;
      out = fastOut;
      return true;
    };
    if (!(tables->literalPairs ? fastPart(std::true_type{}) : fastPart(std::false_type{})))
      return false;

    // Near either end: a symbol at a time, every bound checked.
    while (!blockEnded) {
      if (!refill()) return false;
      uint32_t entry = litlen[bits & litlenMask];
      if (entry & subtableFlag) entry = subtableEntry(litlen, entry);
      if (entry & literalFlag) {
        const unsigned literals = literalsOf(entry);
        if (static_cast<size_t>(outEnd - out) < literals) return false;
        consume(consumedBits(entry));
        out[0] = static_cast<uint8_t>(entry >> 16);
        if (literals == 2) out[1] = static_cast<uint8_t>(entry >> 24);
        out += literals;
        continue;
      }
      if (entry & invalidFlag) return false;
      if (entry & endOfBlockFlag) {
        consume(consumedBits(entry));
        break;
      }
      const uint32_t length = valueOf(entry) + extraOf(bits, entry);
      consume(consumedBits(entry));
      entry = distances[bits & distanceMask];
      if (entry & subtableFlag) entry = subtableEntry(distances, entry);
      if (entry & invalidFlag) return false;
      const uint32_t distance = valueOf(entry) + extraOf(bits, entry);
      consume(consumedBits(entry));
      if (distance > static_cast<size_t>(out - outStart) ||
          length > static_cast<size_t>(outEnd - out))
        return false;
      const uint8_t* const from = out - distance;
      for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
      out += length;
    }
  }
  const uint8_t* const end = bytePosition();
  return end == inEnd && out == outEnd;
}

}  // namespace
}  // namespace zip2apng::image::png
