// Builds small ZIP archives of stored entries for tests: local entries, then the
// central directory and its end record, as an archiver writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zip2apng::test_support {

struct ZipEntry {
  std::string name;
  std::vector<uint8_t> data;
};

// The whole archive: local entries, central directory, end record.
std::vector<uint8_t> StoredZip(const std::vector<ZipEntry>& entries);

// The local entries alone, with nothing behind the last one.
std::vector<uint8_t> LocalEntries(const std::vector<ZipEntry>& entries);

}  // namespace zip2apng::test_support
