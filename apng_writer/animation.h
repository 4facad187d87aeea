// What the APNG writer takes: an animation of frames, each a picture with its
// own placement, timing and compositing operations (the fields of the APNG fcTL
// chunk), and the names of the picture model and the error values under this
// namespace, so that a user of the writer names nothing outside
// zip2apng::apng_writer. Each name below is the type or value it stands for;
// the header that defines it says more.
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include <cstdint>
#include <vector>

#include "../base/byte_buffer.h"
#include "../base/error.h"
#include "../image/picture.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::apng_writer {

// Errors (base/error.h): empty on success, otherwise a text; a distinguished
// error is one constant, recognised with ==.
using Error = base::Error;
// A value with the error beside it; the value counts only when the error is empty.
template <typename T>
using Result = base::Result<T>;
// Memory for a requested size could not be had.
using base::ErrOutOfMemory;

// Pixel bytes, owned (ByteBuffer::Zeroed) or borrowed from the caller
// (ByteBuffer::Borrowed) (base/byte_buffer.h).
using ByteBuffer = base::ByteBuffer;

// The picture model (image/picture.h).
using Picture = image::DecodedImage;     // bounds, a pixel layout and planes of rows
using PixelLayout = image::PixelLayout;  // how a picture holds its pixels
// Bytes one pixel of a layout takes in Picture::pixels (0 for YCbCr).
using image::BytesPerPixel;
using ChromaSubsampling = image::ChromaSubsampling;  // of a YCbCr picture's chroma planes
using ChromaRatio = image::ChromaRatio;  // luma pixels per chroma sample, across and down
// The ChromaRatio of a ChromaSubsampling.
using image::RatioOf;
using Bounds = image::Bounds;                // a picture's rectangle; its size
using Plane = image::Plane;                  // rows of samples: bytes and a stride
using PaletteColour = image::PaletteColour;  // one colour of a Paletted picture

// The values of AnimationFrame::dispose_op.
inline constexpr uint8_t disposeOpNone = 0;        // the region is left as it is
inline constexpr uint8_t disposeOpBackground = 1;  // cleared to transparent black
inline constexpr uint8_t disposeOpPrevious = 2;    // restored to what it was before the frame

// The values of AnimationFrame::blend_op.
inline constexpr uint8_t blendOpSource = 0;  // the frame replaces its region
inline constexpr uint8_t blendOpOver = 1;    // the frame is composited over its region

// A frame's delay unless the caller sets one: a tenth of a second, 10 frames a second.
inline constexpr uint16_t defaultDelayNum = 1;
inline constexpr uint16_t defaultDelayDen = 10;

// One frame of the animation. It moves and cannot be copied, since its
// picture's planes own their bytes (ByteBuffer); the compiler names the
// picture image::DecodedImage, of which Picture is another name. So frames go
// into Animation::frames with std::move(frame), or are built in place there.
struct AnimationFrame {
  // The frame's pixels; its bounds give the frame's width and height. The
  // first frame's size is the canvas.
  Picture image;
  // The frame's place on the canvas. Unless the caller opts out
  // (EncodeOptions::framesWithinCanvas), offset + size lie within the canvas,
  // the offsets are not negative and the frame is not empty; an opted-out
  // caller's offsets are written as their low 32 bits.
  int64_t x_offset = 0;
  int64_t y_offset = 0;
  // The frame shows for delay_num / delay_den seconds (a player reads a
  // denominator of 0 as 100); 1/10 s unless set.
  uint16_t delay_num = defaultDelayNum;
  uint16_t delay_den = defaultDelayDen;
  // What becomes of the frame's region after it is shown: disposeOpNone,
  // disposeOpBackground or disposeOpPrevious; any other value is refused.
  uint8_t dispose_op = disposeOpNone;
  // How the frame meets its region: blendOpSource or blendOpOver; any other
  // value is refused.
  uint8_t blend_op = blendOpSource;
};

// Sets `frame`'s delay to `milliseconds` ms exactly: D/1000 when D fits in 16
// bits, else the reduced fraction when its terms fit. Otherwise the frame is
// left as it was and the error is "a delay of D ms cannot be written exactly
// as a fraction of a second with 16-bit terms".
Error SetDelayMs(AnimationFrame& frame, uint64_t milliseconds);

// The whole animation.
struct Animation {
  std::vector<AnimationFrame> frames;  // play order; at least one
  uint64_t num_plays = 0;              // 0: repeat without end; written as its low 32 bits
};

}  // namespace zip2apng::apng_writer
#pragma GCC visibility pop
