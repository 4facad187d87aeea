// Pieces of hand-built JPEG streams for the decoder's tests: marker segments
// with their lengths, the start and end markers, and frame headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zip2apng::test_support {

using Bytes = std::vector<uint8_t>;

// `a` followed by `b`.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A marker segment: 0xFF, `code`, the big-endian length (the body's bytes + 2), the body.
inline Bytes Segment(uint8_t code, const Bytes& body) {
  const size_t length = body.size() + 2;
  return Bytes{0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)} + body;
}

inline const Bytes soi{0xFF, 0xD8};
inline const Bytes eoi{0xFF, 0xD9};

// One component of a frame header: its id, sampling factors (H << 4 | V) and
// quantisation table.
struct FrameComponent {
  uint8_t id;
  uint8_t factors;
  uint8_t tq = 0;
};

// A frame header (SOFn, `code`) of `components` at `precision` bits.
inline Bytes Sof(uint8_t code, uint16_t width, uint16_t height,
                 const std::vector<FrameComponent>& components, uint8_t precision = 8) {
  Bytes body{precision,
             static_cast<uint8_t>(height >> 8),
             static_cast<uint8_t>(height),
             static_cast<uint8_t>(width >> 8),
             static_cast<uint8_t>(width),
             static_cast<uint8_t>(components.size())};
  for (const FrameComponent& c : components) body = body + Bytes{c.id, c.factors, c.tq};
  return Segment(code, body);
}

}  // namespace zip2apng::test_support
