/* zip2apng's APNG writer for C programs (C11, and C++ as well):
 *   #include <zip2apng/c_api/zip2apng.h>
 * linked with -lzip2apng_c and the writer's libraries (pkg-config zip2apng-c,
 * or the CMake target zip2apng::c_api).
 *
 * An encoder is created with its options and a write callback, takes the
 * frames one at a time (their pixels copied, so the caller's may go as soon
 * as the call returns, unless the options say they stay), and writes the
 * whole stream through the callback when it is finished. Every function returns a status; none
 * throws, aborts or prints. zip2apng_status_text gives each status's text, and
 * zip2apng_encoder_message the encoder's own full message for its last
 * failure ("apng: invalid format: frame 2: ..."). */
#ifndef ZIP2APNG_C_API_ZIP2APNG_H
#define ZIP2APNG_C_API_ZIP2APNG_H

#include <stddef.h>
#include <stdint.h>

/* What follows is exported from a shared build, whose other symbols are hidden. */
#pragma GCC visibility push(default)
#ifdef __cplusplus
extern "C" {
#endif

typedef enum zip2apng_status {
  ZIP2APNG_OK = 0,
  /* A null pointer, or an option or frame field out of its range. */
  ZIP2APNG_ERROR_INVALID_ARGUMENT = 1,
  /* A frame the writer refuses (its size, place, operations or pixels), more
   * frames than options.frame_count, or fewer at zip2apng_encoder_finish. */
  ZIP2APNG_ERROR_INVALID_FRAME = 2,
  /* A delay in milliseconds that no fraction of 16-bit terms gives exactly. */
  ZIP2APNG_ERROR_INEXACT_DELAY = 3,
  /* Memory for a frame or the stream could not be had. */
  ZIP2APNG_ERROR_OUT_OF_MEMORY = 4,
  /* The write callback returned a failure. */
  ZIP2APNG_ERROR_WRITE = 5,
  /* A frame added or a finish asked for after the encoder finished or failed. */
  ZIP2APNG_ERROR_FINISHED = 6,
  /* No status: it makes the type hold every int, so that a value from
   * elsewhere is read as it is. */
  ZIP2APNG_STATUS_MAX_ENUM = 0x7fffffff
} zip2apng_status;

/* The text of `status`, e.g. "invalid frame"; "unknown status" for a value
 * that is none of the above. Static storage: never freed. */
const char *zip2apng_status_text(zip2apng_status status);

/* How a frame's pixels are stored: rows of pixels, each pixel its samples in
 * this order. 16-bit samples are uint16_t in the machine's byte order. Alpha
 * is straight (not premultiplied). */
typedef enum zip2apng_layout {
  ZIP2APNG_GRAY8 = 0,  /* 1 byte a pixel */
  ZIP2APNG_GRAY16 = 1, /* 2 bytes a pixel */
  ZIP2APNG_RGB8 = 2,   /* R, G, B: 3 bytes a pixel */
  ZIP2APNG_RGB16 = 3,  /* 6 bytes a pixel */
  ZIP2APNG_RGBA8 = 4,  /* R, G, B, A: 4 bytes a pixel */
  ZIP2APNG_RGBA16 = 5, /* 8 bytes a pixel */
  /* No layout: it makes the type hold every int, so that an unknown layout
   * is refused rather than misread. */
  ZIP2APNG_LAYOUT_MAX_ENUM = 0x7fffffff
} zip2apng_layout;

/* The values of zip2apng_frame.dispose_op and .blend_op (APNG's fcTL). */
enum {
  ZIP2APNG_DISPOSE_NONE = 0,       /* the region is left as it is */
  ZIP2APNG_DISPOSE_BACKGROUND = 1, /* cleared to transparent black */
  ZIP2APNG_DISPOSE_PREVIOUS = 2,   /* restored to what it was before the frame */
  ZIP2APNG_BLEND_SOURCE = 0,       /* the frame replaces its region */
  ZIP2APNG_BLEND_OVER = 1          /* the frame is composited over its region */
};

typedef struct zip2apng_options {
  /* 0: zip2apng's stream, whose colour type and depth come from the first
   * frame; 1 to 3: a colour type that holds every frame without loss at
   * `depth`, the higher levels spending more time on smaller streams. */
  unsigned level;
  /* Levels 1 to 3: 8 or 16 bits a sample at most (16 only where a frame
   * holds 16). */
  unsigned depth;
  /* Plays of the animation; 0 repeats it without end. */
  uint32_t loops;
  /* Threads that compress frames; 0: one for each processor. The bytes are
   * the same for every count. */
  unsigned threads;
  /* The frames the animation will have, when known: more are refused, and
   * finishing with fewer fails. 0: not known. */
  size_t frame_count;
  /* Nonzero: the caller keeps every frame's pixels as they were given, valid
   * and unchanged, until zip2apng_encoder_finish returns, and the encoder
   * reads them there, on its threads, instead of copying each frame as it is
   * added. 0: each frame is copied by zip2apng_encoder_add_frame. */
  int borrow_pixels;
} zip2apng_options;

/* Level 2, depth 8, endless loops, one thread for each processor, the frame
 * count not known, every frame copied as it is added. */
zip2apng_options zip2apng_default_options(void);

typedef struct zip2apng_frame {
  /* The frame's size in pixels, each at least 1; the first frame's is the
   * canvas, on which later frames lie. */
  uint32_t width, height;
  /* Bytes from one row's start to the next; 0 for rows packed one after the
   * other. */
  size_t stride;
  zip2apng_layout layout;
  /* `height` rows of `stride` bytes (the last row needs only its pixels). */
  const void *pixels;
  /* The frame shows for delay_num / delay_den seconds (a player reads a
   * denominator of 0 as 100); zip2apng_frame_set_delay_ms sets them from
   * milliseconds. */
  uint16_t delay_num, delay_den;
  /* The frame's place on the canvas. */
  uint32_t x_offset, y_offset;
  /* ZIP2APNG_DISPOSE_... and ZIP2APNG_BLEND_... */
  uint8_t dispose_op, blend_op;
} zip2apng_frame;

/* A frame with all fields 0 but its delay, a tenth of a second. */
zip2apng_frame zip2apng_default_frame(void);

/* Sets `frame`'s delay to `milliseconds` ms exactly (D/1000, or the reduced
 * fraction when D is beyond 65535); ZIP2APNG_ERROR_INEXACT_DELAY, the frame
 * left as it was, when no fraction of 16-bit terms gives it. */
zip2apng_status zip2apng_frame_set_delay_ms(zip2apng_frame *frame, uint64_t milliseconds);

/* Takes `size` bytes (at least 1) of the stream, in order; returns 0 when all
 * of them are written, else a failure: an errno value, whose text the
 * encoder's message gives, or any other non-zero number. */
typedef int (*zip2apng_write_fn)(void *user, const uint8_t *bytes, size_t size);

typedef struct zip2apng_encoder zip2apng_encoder;

/* Creates an encoder with `options` (null: the defaults) that writes through
 * `write`, handing it `user` on every call. On success *encoder is the new
 * encoder, to be freed with zip2apng_encoder_free; otherwise it is null and
 * the status says why (ZIP2APNG_ERROR_INVALID_ARGUMENT for a null `write` or
 * `encoder`, a level beyond 3 or a depth other than 8 and 16). */
zip2apng_status zip2apng_encoder_create(const zip2apng_options *options, zip2apng_write_fn write,
                                        void *user, zip2apng_encoder **encoder);

/* Adds the next frame in play order, its pixels copied (or, with
 * options.borrow_pixels, only their place kept). The frame's own
 * faults are refused here: ZIP2APNG_ERROR_INVALID_ARGUMENT for a null
 * pointer, a size of 0, an unknown layout or a stride shorter than a row;
 * ZIP2APNG_ERROR_INVALID_FRAME beyond options.frame_count. How frames lie
 * together (on the canvas, their operations) is checked by
 * zip2apng_encoder_finish. Nothing is written yet. */
zip2apng_status zip2apng_encoder_add_frame(zip2apng_encoder *encoder, const zip2apng_frame *frame);

/* Writes the whole stream through the callback. ZIP2APNG_ERROR_INVALID_FRAME
 * for no frames, fewer than options.frame_count, or a frame the writer
 * refuses (at level 0 before anything is written; at levels 1 to 3 the
 * frames before it may have been), ZIP2APNG_ERROR_OUT_OF_MEMORY, or
 * ZIP2APNG_ERROR_WRITE, after which the callback is not called again. Once
 * this has been called, successfully or not, the encoder takes nothing more. */
zip2apng_status zip2apng_encoder_finish(zip2apng_encoder *encoder);

/* The full text of the encoder's last failure, "" when none has failed; valid
 * until the next call on the encoder. */
const char *zip2apng_encoder_message(const zip2apng_encoder *encoder);

/* Frees the encoder and the frames it holds; null is allowed. */
void zip2apng_encoder_free(zip2apng_encoder *encoder);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif /* ZIP2APNG_C_API_ZIP2APNG_H */
