// Builds small ZIP archives of stored entries for tests: local entries, then the
// central directory and its end record, as an archiver writes them. An entry's
// options make the departures that tests of the reader's edges need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip2apng::test_support {

struct ZipEntry {
  std::string name;
  std::vector<uint8_t> data;
  // An extra field of this many 0xEE bytes after the name.
  uint16_t extraBytes = 0;
  // Both size fields declare this instead of the data's length.
  std::optional<uint32_t> declaredSize{};
  // The CRC-32 field holds this instead of the data's CRC-32.
  std::optional<uint32_t> crc{};
};

// One local entry: header, name, extra field, data.
std::vector<uint8_t> LocalEntry(const ZipEntry& entry);

// The local entries alone, with nothing behind the last one.
std::vector<uint8_t> LocalEntries(const std::vector<ZipEntry>& entries);

// The whole archive: local entries, central directory, end record.
std::vector<uint8_t> StoredZip(const std::vector<ZipEntry>& entries);

// The name the converter reads its archive by, in its working directory.
inline constexpr std::string_view inputArchiveName = "119477424_ugoira600x600.zip";

// Where the converter looks for its archive when it runs in `dir`.
std::filesystem::path InputArchivePath(const std::filesystem::path& dir);

// Writes `archive` there, as the converter's input.
void WriteInputArchive(const std::filesystem::path& dir, const std::vector<uint8_t>& archive);

}  // namespace zip2apng::test_support
