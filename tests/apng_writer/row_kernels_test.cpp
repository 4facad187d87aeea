// The writer's vector kernels: every version the processor runs against the
// portable reference, and the reference against the bytes worked out here from
// the picture model, at every width up to past the vector steps. Inputs and
// outputs end at a guard page, so that a step reading or writing past its
// pixels faults.
#include "apng_writer/row_kernels.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "image/colour.h"
#include "tests/support/guard_page.h"
#include "tests/support/test_pictures.h"

namespace zip2apng::apng_test {

using namespace test_support;  // the test pictures
namespace {

using apng_writer::ColourSamples;
using Bytes = std::vector<uint8_t>;
using test_support::BytesBeforeGuardPage;

// One kernel: its runnable versions by name, the bytes a pixel takes in each
// input row and in the output, the most pixels a call takes, one call of a
// version, and one pixel's output worked out here.
struct KernelCase {
  std::string name;
  std::vector<std::string> versions;  // the portable one first
  std::vector<size_t> inputBytesPerPixel;
  size_t outputBytesPerPixel;
  size_t widestCall;
  std::function<void(size_t version, const std::vector<const uint8_t*>& inputs, size_t pixels,
                     uint8_t* out)>
      run;
  std::function<void(const std::vector<const uint8_t*>& inputs, size_t pixel, uint8_t* out)>
      expectedPixel;
};

template <typename Kernel>
std::vector<std::string> namesOf(const std::vector<base::KernelVersion<Kernel>>& versions) {
  std::vector<std::string> names;
  names.reserve(versions.size());
  for (const auto& version : versions) names.emplace_back(version.name);
  return names;
}

std::string nameOf(ColourSamples samples) {
  switch (samples) {
    case ColourSamples::Rgb8:
      return "rgb8";
    case ColourSamples::Rgba8:
      return "rgba8";
    case ColourSamples::Rgb16:
      return "rgb16";
    case ColourSamples::Rgba16:
      return "rgba16";
  }
  return "unknown samples";
}

// A 16-bit colour as `samples` lays it out in the stream, alpha all ones.
void storeColour(ColourSamples samples, const image::Rgb16& colour, uint8_t* out) {
  const uint16_t channels[4] = {colour.r, colour.g, colour.b, 0xffff};
  const bool alpha = samples == ColourSamples::Rgba8 || samples == ColourSamples::Rgba16;
  const bool wide = samples == ColourSamples::Rgb16 || samples == ColourSamples::Rgba16;
  for (size_t k = 0; k < (alpha ? 4u : 3u); ++k) {
    if (wide) {
      base::StoreBe16(out + 2 * k, channels[k]);
    } else {
      out[k] = static_cast<uint8_t>(channels[k] >> 8);
    }
  }
}

size_t bytesPerPixelOf(ColourSamples samples) {
  const bool alpha = samples == ColourSamples::Rgba8 || samples == ColourSamples::Rgba16;
  const bool wide = samples == ColourSamples::Rgb16 || samples == ColourSamples::Rgba16;
  return (alpha ? 4 : 3) * (wide ? 2 : 1);
}

std::vector<KernelCase> kernelCases() {
  std::vector<KernelCase> cases;
  const auto dropAlpha = base::RunnableKernels(apng_writer::DropAlphaVersions());
  cases.push_back({"drop_alpha",
                   namesOf(dropAlpha),
                   {4},
                   3,
                   600,
                   [dropAlpha](size_t v, const auto& in, size_t pixels, uint8_t* out) {
                     dropAlpha[v].run(in[0], pixels, out);
                   },
                   [](const auto& in, size_t i, uint8_t* out) {
                     for (size_t k = 0; k < 3; ++k) out[k] = in[0][4 * i + k];
                   }});
  for (const ColourSamples samples :
       {ColourSamples::Rgb8, ColourSamples::Rgba8, ColourSamples::Rgb16, ColourSamples::Rgba16}) {
    const auto ycbcr = base::RunnableKernels(apng_writer::YCbCrBlockVersions(samples));
    cases.push_back({"ycbcr_block_" + nameOf(samples),
                     namesOf(ycbcr),
                     {1, 1, 1},
                     bytesPerPixelOf(samples),
                     apng_writer::colourBlockPixels,
                     [ycbcr](size_t v, const auto& in, size_t pixels, uint8_t* out) {
                       ycbcr[v].run(in[0], in[1], in[2], pixels, out);
                     },
                     [samples](const auto& in, size_t i, uint8_t* out) {
                       storeColour(samples, image::YCbCrToRgb16(in[0][i], in[1][i], in[2][i]), out);
                     }});
    const auto cmyk = base::RunnableKernels(apng_writer::CmykBlockVersions(samples));
    cases.push_back({"cmyk_block_" + nameOf(samples),
                     namesOf(cmyk),
                     {4},
                     bytesPerPixelOf(samples),
                     apng_writer::colourBlockPixels,
                     [cmyk](size_t v, const auto& in, size_t pixels, uint8_t* out) {
                       cmyk[v].run(in[0], pixels, out);
                     },
                     [samples](const auto& in, size_t i, uint8_t* out) {
                       const uint8_t* p = in[0] + 4 * i;
                       storeColour(samples, image::CmykToRgb16(p[0], p[1], p[2], p[3]), out);
                     }});
  }
  return cases;
}

void PrintTo(const KernelCase& kernel, std::ostream* os) { *os << kernel.name; }

class RowKernelsTest : public testing::TestWithParam<KernelCase> {};

// Widths 0 to 67 end at each place in the vector steps (8, 16 and 32 pixels)
// and their tails; the widest call and one pixel short of it end the rest.
TEST_P(RowKernelsTest, EveryVersionGivesTheReferenceBytes) {
  const KernelCase& kernel = GetParam();
  ASSERT_FALSE(kernel.versions.empty());
  ASSERT_EQ(kernel.versions.front(), "portable");
  std::vector<size_t> widths;
  for (size_t w = 0; w <= 67; ++w) widths.push_back(w);
  widths.push_back(kernel.widestCall - 1);
  widths.push_back(kernel.widestCall);
  for (const size_t width : widths) {
    std::vector<std::unique_ptr<BytesBeforeGuardPage>> inputRows;
    std::vector<const uint8_t*> inputs;
    for (size_t k = 0; k < kernel.inputBytesPerPixel.size(); ++k) {
      const Bytes bytes =
          RandomBytes(kernel.inputBytesPerPixel[k] * width, static_cast<uint32_t>(3 * width + k));
      inputRows.push_back(std::make_unique<BytesBeforeGuardPage>(bytes));
      ASSERT_NE(inputRows.back()->data(), nullptr) << "cannot map guard pages";
      inputs.push_back(inputRows.back()->data());
    }
    const size_t outputBytes = kernel.outputBytesPerPixel * width;
    auto runVersion = [&](size_t v) {
      BytesBeforeGuardPage out(Bytes(outputBytes, 0xA5));
      EXPECT_NE(out.data(), nullptr) << "cannot map guard pages";
      if (out.data() != nullptr) kernel.run(v, inputs, width, out.data());
      return Bytes(out.span().begin(), out.span().end());
    };
    Bytes model(outputBytes);
    for (size_t i = 0; i < width; ++i)
      kernel.expectedPixel(inputs, i, &model[kernel.outputBytesPerPixel * i]);
    const Bytes reference = runVersion(0);
    ASSERT_EQ(reference, model) << "portable, width " << width;
    for (size_t v = 1; v < kernel.versions.size(); ++v) {
      ASSERT_EQ(runVersion(v), reference) << kernel.versions[v] << ", width " << width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RowKernelsTest, testing::ValuesIn(kernelCases()),
                         [](const testing::TestParamInfo<KernelCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

}  // namespace
}  // namespace zip2apng::apng_test
