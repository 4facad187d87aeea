// The eight bytes that begin every PNG stream, for the tests, the fuzz targets
// and the benchmarks: spelled here, apart from the decoder's and the writer's
// own copy, so that a mistake there cannot hide in the code that judges them.
#pragma once

#include <array>
#include <cstdint>

namespace zip2apng::test_support {

inline constexpr std::array<uint8_t, 8> pngSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1a, '\n'};

}  // namespace zip2apng::test_support
