/*
 * Wraps libjpeg in two entry points, one that decodes a stream and one that builds a stream from a
 * computed picture. Decoding runs a pass for raw component planes and, when four planes come out,
 * a second pass over the same bytes for CMYK. Both directions install an ErrorTrap first, so a
 * fatal libjpeg error jumps back to the function that owns the codec object, which destroys it and
 * reports failure through its result.
 */
#include "tests/jpeg/oracle.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace zip2apng::jpeg_oracle {
namespace {

// `manager` must stay the first member: the callbacks get only `cinfo->err` and cast that pointer
// back to the whole trap.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

void errorExit(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  // libjpeg requires error_exit not to return, and the default handler ends the process.
  std::longjmp(trap->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
  // Negative levels are corrupt-data warnings; trace messages, at zero and above, are dropped.
  if (level < 0) ++reinterpret_cast<ErrorTrap*>(cinfo->err)->warnings;
}

void installTrap(ErrorTrap& trap, jpeg_error_mgr*& err) {
  // jpeg_std_error fills in every handler, so the two overrides must follow it.
  err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = errorExit;
  trap.manager.emit_message = emitMessage;
}

// Raw planes: one call per iMCU row, each component's rows of that row.
void readRaw(jpeg_decompress_struct& cinfo, Decoded& out) {
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const int count = cinfo.num_components;
  out.planes.resize(count);
  for (int i = 0; i < count; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    RawPlane& p = out.planes[i];
    p.stride = static_cast<size_t>(c.width_in_blocks) * DCTSIZE;
    p.width = c.downsampled_width;
    p.height = c.downsampled_height;
    p.h = c.h_samp_factor;
    p.v = c.v_samp_factor;
    // Room for whole iMCU rows, so row pointers stay inside the buffer when the picture ends
    // earlier. At 200 x 72 in 4:2:0 there are 5 iMCU rows: luma gets 80 lines for a height of 72,
    // chroma 40 lines of stride 104 for 100 x 36.
    p.samples.assign(p.stride * cinfo.total_iMCU_rows * c.v_samp_factor * DCTSIZE, 0);
  }
  std::vector<std::vector<JSAMPROW>> rows(count);
  std::vector<JSAMPARRAY> image(count);
  for (JDIMENSION mcuRow = 0; mcuRow < cinfo.total_iMCU_rows; ++mcuRow) {
    for (int i = 0; i < count; ++i) {
      const int lines = cinfo.comp_info[i].v_samp_factor * DCTSIZE;
      rows[i].resize(lines);
      for (int r = 0; r < lines; ++r) {
        rows[i][r] = out.planes[i].samples.data() + (mcuRow * lines + r) * out.planes[i].stride;
      }
      image[i] = rows[i].data();
    }
    // The line count must cover a full iMCU row, or libjpeg raises an error.
    jpeg_read_raw_data(&cinfo, image.data(), cinfo.max_v_samp_factor * DCTSIZE);
  }
  jpeg_finish_decompress(&cinfo);
}

void readCmyk(jpeg_decompress_struct& cinfo, Decoded& out) {
  cinfo.out_color_space = JCS_CMYK;
  cinfo.dct_method = JDCT_ISLOW;
  // Repeats subsampled values instead of smoothing between neighbours.
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  out.cmyk.assign(out.width * out.height * 4, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.cmyk.data() + cinfo.output_scanline * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
}

bool decodePass(const std::vector<uint8_t>& jpeg, Decoded& out, bool cmyk) {
  jpeg_decompress_struct cinfo;
  ErrorTrap trap;
  installTrap(trap, cinfo.err);
  if (setjmp(trap.jump)) {
    out.message = trap.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  if (cmyk)
    readCmyk(cinfo, out);
  else
    readRaw(cinfo, out);
  // Adds up over passes, so damage met in both the raw and the CMYK pass counts twice.
  out.warnings += trap.warnings;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

uint8_t sampleAt(size_t x, size_t y, int channel, const EncodeOptions& o) {
  const double wave =
      90.0 * std::sin(0.11 * x + 0.7 * channel) * std::cos(0.07 * y - 0.3 * channel);
  // The picture is split at two thirds of its width and half its height, with diagonally opposite
  // parts sharing a level. At 16 x 16, (12, 0) gets 50 and (12, 12) gets -30.
  const double edge = (x * 3 > o.width * 2) != (y * 2 > o.height) ? 50.0 : -30.0;
  const uint32_t hash = static_cast<uint32_t>((x * 73856093u) ^ (y * 19349663u) ^
                                              (static_cast<size_t>(channel) * 83492791u));
  const double noise = static_cast<double>((hash >> 7) % 41) - 20.0;
  const double v = 128.0 + wave + edge + noise;
  // The sum can span about -12 to 288, so it needs clamping.
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& jpeg) {
  Decoded out;
  if (!decodePass(jpeg, out, false)) return out;
  // If this pass fails, `ok` stays false although the planes are filled.
  if (out.planes.size() == 4 && !decodePass(jpeg, out, true)) return out;
  out.ok = true;
  return out;
}

std::vector<uint8_t> Encode(const EncodeOptions& o) {
  jpeg_compress_struct cinfo;
  ErrorTrap trap;
  installTrap(trap, cinfo.err);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  static jpeg_scan_info perComponentScans[4];
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(o.width);
  cinfo.image_height = static_cast<JDIMENSION>(o.height);
  const bool fourChannels = o.stored == Stored::Cmyk || o.stored == Stored::Ycck;
  cinfo.input_components = o.stored == Stored::Grey ? 1 : fourChannels ? 4 : 3;
  cinfo.in_color_space = o.stored == Stored::Grey ? JCS_GRAYSCALE
                         : fourChannels           ? JCS_CMYK
                                                  : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  constexpr J_COLOR_SPACE stored[] = {JCS_GRAYSCALE, JCS_YCbCr, JCS_RGB, JCS_CMYK, JCS_YCCK};
  // Resets the sampling factors to defaults, so the overrides below must come later. The array
  // follows the order of `Stored`.
  jpeg_set_colorspace(&cinfo, stored[static_cast<int>(o.stored)]);
  jpeg_set_quality(&cinfo, o.quality, o.forceBaseline ? TRUE : FALSE);
  for (int i = 0; i < cinfo.num_components; ++i) {
    if (o.factors[i][0] == 0) continue;
    cinfo.comp_info[i].h_samp_factor = o.factors[i][0];
    cinfo.comp_info[i].v_samp_factor = o.factors[i][1];
  }
  if (o.progressive) jpeg_simple_progression(&cinfo);
  // Replaces any progressive script set above, so with both options the stream is sequential.
  if (o.nonInterleaved) {
    for (int i = 0; i < cinfo.num_components; ++i) {
      perComponentScans[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
    }
    cinfo.scan_info = perComponentScans;
    cinfo.num_scans = cinfo.num_components;
  }
  cinfo.restart_interval = o.restartInterval;
  cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(o.width * static_cast<size_t>(cinfo.input_components));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t x = 0; x < o.width; ++x) {
      for (int c = 0; c < cinfo.input_components; ++c) {
        row[x * cinfo.input_components + c] = sampleAt(x, cinfo.next_scanline, c, o);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // `size` is final only after jpeg_finish_compress; the buffer is malloc'd by libjpeg and
  // outlives the codec object, so it is freed here.
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace zip2apng::jpeg_oracle
