// The Python extension under the zip2apng package: the C interface's encoder
// writing into memory, and frames2apng's conversion of one input. The package
// (zip2apng/__init__.py) turns arrays and images into the rows taken here.
// The GIL is released while frames are encoded and converted.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "c_api/zip2apng.h"
#include "frames2apng/conversion.h"
#include "frames2apng/frame_list.h"
#include "frames2apng/frames2apng.h"

namespace py = pybind11;

namespace {

// The exception for a status: a refused argument or frame is a ValueError,
// memory a MemoryError, a failed write an OSError.
[[noreturn]] void raise(zip2apng_status status, const std::string& message) {
  // An empty message falls back to the status's fixed text, so the exception carries a text either
  // way.
  const std::string text = message.empty() ? zip2apng_status_text(status) : message;
  switch (status) {
    case ZIP2APNG_ERROR_OUT_OF_MEMORY:
      // std::bad_alloc has no room for the message; pybind11 turns it into a MemoryError.
      throw std::bad_alloc();
    case ZIP2APNG_ERROR_WRITE:
      // The Python error is set first and error_already_set then picks it up, which needs the GIL.
      // Callers therefore call raise only after their gil_scoped_release has ended.
      PyErr_SetString(PyExc_OSError, text.c_str());
      throw py::error_already_set();
    case ZIP2APNG_ERROR_FINISHED:
      throw std::runtime_error(text);
    // Every status without a case of its own ends here, so a status added later becomes a
    // ValueError unless it gets one.
    default:
      throw py::value_error(text);
  }
}

// The encoder's write callback: `user` is the Encoder's stream_, and the result is 0 or an errno
// value. It runs while the GIL is released, so it must not touch Python objects.
int appendTo(void* user, const uint8_t* bytes, size_t size) {
  try {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), size);
    return 0;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as a code, so that this exception does not unwind through
    // the C interface that called back.
    return ENOMEM;
  }
}

// An encoder whose stream collects in memory. It borrows each frame's pixels,
// holding the buffer until finish, which copies them on the encoder's threads.
class Encoder {
 public:
  Encoder(unsigned level, unsigned depth, uint32_t loops, unsigned threads, size_t frames) {
    const zip2apng_options options{.level = level,
                                   .depth = depth,
                                   .loops = loops,
                                   .threads = threads,
                                   .frame_count = frames,
                                   .borrow_pixels = 1};
    // A status of 0 is success. On failure raise throws out of the constructor, so ~Encoder does
    // not run for this object.
    if (const zip2apng_status status =
            zip2apng_encoder_create(&options, appendTo, &stream_, &encoder_)) {
      raise(status,
            "bad options: level " + std::to_string(level) + ", depth " + std::to_string(depth));
    }
  }
  // The buffers go after the encoder that reads them.
  ~Encoder() { zip2apng_encoder_free(encoder_); }
  // The encoder was given the address of this object's stream_, and the destructor frees encoder_.
  // A copy would free the same encoder twice and leave it writing to the first object's string.
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void Add(const py::buffer& pixels, int layout, uint32_t width, uint32_t height, size_t stride,
           uint16_t delayNum, uint16_t delayDen, uint32_t x, uint32_t y, uint8_t dispose,
           uint8_t blend) {
    // Bytes a pixel of each layout, in zip2apng_layout's order.
    constexpr size_t pixelBytes[] = {1, 2, 3, 6, 4, 8};
    // Checked before `layout` indexes pixelBytes; a negative value is caught before the cast to
    // size_t would make it huge.
    if (layout < 0 || static_cast<size_t>(layout) >= std::size(pixelBytes)) {
      throw py::value_error("unknown layout " + std::to_string(layout));
    }
    // The buffer_info keeps the Python buffer exported while it lives. If a check below throws, it
    // is released on the way out.
    py::buffer_info info = pixels.request();
    const auto available = static_cast<size_t>(info.size * info.itemsize);
    const size_t row = size_t{width} * pixelBytes[layout];
    // The last row needs no padding after it: 2 rows of 3 RGB8 pixels at a stride of 12 need 12 *
    // 1 + 9 = 21 bytes, not 24. Height 0 skips the test, since height - 1 would wrap around.
    if (height > 0 && (stride < row || available < stride * (height - 1) + row)) {
      throw py::value_error("the pixels hold " + std::to_string(available) + " bytes, not " +
                            std::to_string(height) + " rows of " + std::to_string(row) +
                            " bytes at a stride of " + std::to_string(stride));
    }
    zip2apng_frame frame = zip2apng_default_frame();
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    frame.layout = static_cast<zip2apng_layout>(layout);
    frame.pixels = info.ptr;
    frame.delay_num = delayNum;
    frame.delay_den = delayDen;
    frame.x_offset = x;
    frame.y_offset = y;
    frame.dispose_op = dispose;
    frame.blend_op = blend;
    zip2apng_status status;
    {
      // The release covers the encoder call alone. `frame` holds plain values and a raw pointer,
      // so no Python object is touched without the GIL.
      const py::gil_scoped_release released;
      status = zip2apng_encoder_add_frame(encoder_, &frame);
    }
    if (status != ZIP2APNG_OK) raise(status, zip2apng_encoder_message(encoder_));
    // Only an accepted frame is held; a refused one drops its buffer when raise throws. Moving the
    // buffer_info hands over the export and leaves the pixel address given to the encoder
    // unchanged.
    held_.push_back(std::move(info));
  }

  py::bytes Finish() {
    zip2apng_status status;
    {
      const py::gil_scoped_release released;
      status = zip2apng_encoder_finish(encoder_);
    }
    // Comes before the status check so that a failed finish lets go of the buffers too, and after
    // the GIL is back, which releasing a Python buffer needs.
    held_.clear();
    if (status != ZIP2APNG_OK) raise(status, zip2apng_encoder_message(encoder_));
    // The bytes object takes its own copy, so stream_ can be emptied afterwards.
    py::bytes bytes(stream_);
    stream_ = {};
    return bytes;
  }

 private:
  std::vector<py::buffer_info> held_;  // the frames' pixels, read at finish
  std::string stream_;
  zip2apng_encoder* encoder_ = nullptr;
};

std::pair<uint16_t, uint16_t> delayFromMs(uint64_t milliseconds) {
  zip2apng_frame frame = zip2apng_default_frame();
  // The default frame only carries the two delay terms out of the C call.
  if (zip2apng_frame_set_delay_ms(&frame, milliseconds) != ZIP2APNG_OK) {
    throw py::value_error("a delay of " + std::to_string(milliseconds) +
                          " ms cannot be written exactly as a fraction of a second with 16-bit "
                          "terms");
  }
  return {frame.delay_num, frame.delay_den};
}

using ListedFrames = std::vector<std::pair<std::string, std::optional<uint64_t>>>;

// The frames of a JSON frame list, as frames2apng's --delays reads it.
ListedFrames parseFrameList(const py::bytes& text) {
  // A view into the Python object, not a copy; `text` outlives its use here.
  const std::string_view view = text;
  auto [frames, err] = zip2apng::frames2apng::ParseFrameList(
      {reinterpret_cast<const uint8_t*>(view.data()), view.size()});
  if (err) throw py::value_error(std::string(err.Text()));
  ListedFrames listed;
  // A frame without a delay keeps its empty optional, which Python sees as None.
  for (auto& frame : frames) listed.emplace_back(std::move(frame.file), frame.delayMs);
  return listed;
}

void convert(const std::string& input, const std::string& output,
             const std::optional<ListedFrames>& list, uint64_t delayMs, uint64_t loops,
             unsigned depth, unsigned level, unsigned threads) {
  namespace f2a = zip2apng::frames2apng;
  if (depth != 8 && depth != 16) throw py::value_error("depth must be 8 or 16");
  if (level > 3) throw py::value_error("level must be 0 to 3");
  // With 0 threads the machine's count is used, and at least 1, because hardware_concurrency may
  // return 0 when it cannot tell.
  f2a::ConversionSettings settings{
      .list = std::nullopt,
      .delayMs = delayMs,
      .loops = loops,
      .depth = depth,
      .level = level,
      .threads = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())};
  // None leaves settings.list unset, while an empty list still sets it, so the two reach Convert
  // as different settings.
  if (list) {
    settings.list.emplace();
    for (const auto& [file, delay] : *list) settings.list->push_back({file, delay});
  }
  // Declared outside the released block, so the exception below is thrown with the GIL held again.
  zip2apng::base::Error err;
  {
    const py::gil_scoped_release released;
    f2a::ConversionSizes sizes;
    // The progress callback does nothing, and the sizes are dropped.
    err = f2a::Convert(
        settings, input, output, [](size_t, size_t) {}, sizes);
  }
  // Any conversion error becomes a ValueError, a failed read or write included, unlike Encoder's
  // OSError.
  if (err) throw py::value_error(std::string(err.Text()));
}

}  // namespace

PYBIND11_MODULE(_zip2apng, module) {
  module.doc() =
      "zip2apng's APNG writer and frames2apng's conversion (used by the zip2apng package)";
  // Plain ints, because Add takes its layout as an int and checks the range itself.
  module.attr("GRAY8") = static_cast<int>(ZIP2APNG_GRAY8);
  module.attr("GRAY16") = static_cast<int>(ZIP2APNG_GRAY16);
  module.attr("RGB8") = static_cast<int>(ZIP2APNG_RGB8);
  module.attr("RGB16") = static_cast<int>(ZIP2APNG_RGB16);
  module.attr("RGBA8") = static_cast<int>(ZIP2APNG_RGBA8);
  module.attr("RGBA16") = static_cast<int>(ZIP2APNG_RGBA16);
  py::class_<Encoder>(module, "Encoder", "An APNG stream built in memory, one frame at a time.")
      .def(py::init<unsigned, unsigned, uint32_t, unsigned, size_t>(), py::arg("level"),
           py::arg("depth"), py::arg("loops"), py::arg("threads"), py::arg("frames"))
      .def("add", &Encoder::Add, py::arg("pixels"), py::arg("layout"), py::arg("width"),
           py::arg("height"), py::arg("stride"), py::arg("delay_num"), py::arg("delay_den"),
           py::arg("x") = 0, py::arg("y") = 0, py::arg("dispose") = 0, py::arg("blend") = 0,
           "Takes the next frame's rows (16-bit samples in the machine's order), read at "
           "finish: they must not change until then.")
      .def("finish", &Encoder::Finish, "Encodes every frame added and returns the stream.");
  module.def("delay_from_ms", &delayFromMs, py::arg("milliseconds"),
             "The exact (numerator, denominator) of a delay in milliseconds.");
  module.def("parse_frame_list", &parseFrameList, py::arg("text"),
             "The (file, delay in ms or None) pairs of a JSON frame list.");
  module.def("default_output", &zip2apng::frames2apng::DefaultOutput, py::arg("input"),
             "frames2apng's output for an input: beside it, its base name + .apng.");
  module.def("convert", &convert, py::arg("input"), py::arg("output"), py::arg("frames"),
             py::arg("delay_ms"), py::arg("loops"), py::arg("depth"), py::arg("level"),
             py::arg("threads"), "Converts an archive or a folder of frames, as frames2apng does.");
}
