// What the PNG benchmarks read: whole files, and the stored entries of the
// ZIP archives bench/run_bench.sh makes, walked by their local headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/byte_order.h"

namespace zip2apng::bench::png {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data of every stored entry of a ZIP archive, in the archive's order, up
// to the first record that is not a whole local entry.
inline std::vector<Bytes> StoredEntries(const Bytes& zip) {
  constexpr uint32_t localEntrySignature = 0x04034b50;
  std::vector<Bytes> entries;
  for (size_t at = 0; at + 30 <= zip.size() && base::LoadLe32(&zip[at]) == localEntrySignature;) {
    const size_t dataBytes = base::LoadLe32(&zip[at + 18]);
    const size_t start = at + 30 + base::LoadLe16(&zip[at + 26]) + base::LoadLe16(&zip[at + 28]);
    if (start + dataBytes > zip.size()) break;
    entries.emplace_back(zip.begin() + static_cast<ptrdiff_t>(start),
                         zip.begin() + static_cast<ptrdiff_t>(start + dataBytes));
    at = start + dataBytes;
  }
  return entries;
}

}  // namespace zip2apng::bench::png
