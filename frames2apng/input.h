// One input of frames2apng: a ZIP archive, read through its central directory
// with libzip (stored or deflated entries, data descriptors, ZIP64), or a
// folder of files. Either gives named entries and reads one entry's bytes at a
// time, bounded: archives come from strangers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/error.h"

struct zip;

namespace zip2apng::frames2apng {

// The most bytes one entry may hold (or inflate to): far past any frame's
// plausible size, and a bound on what a ZIP bomb can take.
inline constexpr uint64_t maxEntryBytes = uint64_t{256} << 20;

struct ArchiveCloser {
  void operator()(zip* archive) const;
};

class Input {
 public:
  // An archive, or a folder when `path` is one. The archive's entry names are
  // checked: one that climbs out (".." as a part) or is absolute refuses the
  // whole input, naming it: "ENTRY: unsafe entry name".
  static base::Result<Input> Open(const std::string& path);

  // Every file entry's name, in archive order, or a folder's files in name
  // order; folders within are left out.
  const std::vector<std::string>& Names() const { return names_; }
  // The position of `name` in Names(), if it is there.
  std::optional<size_t> Find(const std::string& name) const;

  // Entry `index`'s bytes. Fails with "inflates past its declared size of N
  // bytes", "holds more than 256 MiB", or libzip's or the system's message.
  // Not safe to call from two threads at once.
  base::Result<base::ByteBuffer> Read(size_t index) const;

  // What the entries' bytes sum to, as the archive or the folder declares them.
  uint64_t DeclaredBytes() const;

 private:
  std::unique_ptr<zip, ArchiveCloser> archive_;  // null for a folder
  std::string folder_;
  std::vector<std::string> names_;
  std::vector<uint64_t> archiveIndex_;  // libzip's index of each name
  std::vector<uint64_t> sizes_;         // each entry's declared size
};

}  // namespace zip2apng::frames2apng
