/* Writes the animated PNG of two_frames.cpp through zip2apng's C interface: a
 * red square that turns into a half-transparent blue one, each shown for half
 * a second, played three times. The bytes go to a stdio file through the
 * write callback.
 *   two_frames_c [output.apng] */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <zip2apng/c_api/zip2apng.h>

enum { side = 16, row_bytes = side * 4 };

/* The write callback: every byte to the FILE the user pointer is. */
static int write_to_file(void *user, const uint8_t *bytes, size_t size) {
  return fwrite(bytes, 1, size, (FILE *)user) == size ? 0 : EIO;
}

static void paint(uint8_t *pixels, const uint8_t rgba[4]) {
  for (size_t i = 0; i < side * row_bytes; ++i) pixels[i] = rgba[i % 4];
}

/* Adds a side x side frame of `pixels`, shown for 1/2 s (as the C++ example
 * gives it; zip2apng_frame_set_delay_ms(&frame, 500) would write 500/1000),
 * its region cleared before the next frame. */
static zip2apng_status add_square(zip2apng_encoder *encoder, const uint8_t *pixels) {
  zip2apng_frame frame = zip2apng_default_frame();
  frame.width = side;
  frame.height = side;
  frame.layout = ZIP2APNG_RGBA8;
  frame.pixels = pixels;
  frame.delay_num = 1;
  frame.delay_den = 2;
  frame.dispose_op = ZIP2APNG_DISPOSE_BACKGROUND;
  return zip2apng_encoder_add_frame(encoder, &frame);
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "two_frames.apng";
  static uint8_t red[side * row_bytes], blue[side * row_bytes];
  paint(red, (const uint8_t[4]){255, 0, 0, 255});
  paint(blue, (const uint8_t[4]){0, 0, 255, 128});

  FILE *output = fopen(path, "wb");
  if (output == NULL) {
    perror(path);
    return 1;
  }
  zip2apng_options options = zip2apng_default_options();
  /* zip2apng's own stream, which the C++ example's EncodeAnimation writes;
   * the default, level 2, filters its rows for a smaller stream. */
  options.level = 0;
  options.loops = 3;
  options.frame_count = 2;
  zip2apng_encoder *encoder = NULL;
  zip2apng_status status = zip2apng_encoder_create(&options, write_to_file, output, &encoder);
  if (status == ZIP2APNG_OK) status = add_square(encoder, red);
  if (status == ZIP2APNG_OK) status = add_square(encoder, blue);
  if (status == ZIP2APNG_OK) status = zip2apng_encoder_finish(encoder);
  if (status != ZIP2APNG_OK) {
    /* The encoder's own message says more than the status, when it has one. */
    const char *message = zip2apng_encoder_message(encoder);
    fprintf(stderr, "two_frames_c: %s\n", *message ? message : zip2apng_status_text(status));
  }
  zip2apng_encoder_free(encoder);
  if (fclose(output) != 0 && status == ZIP2APNG_OK) {
    perror(path);
    return 1;
  }
  return status == ZIP2APNG_OK ? 0 : 1;
}
