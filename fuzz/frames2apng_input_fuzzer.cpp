// frames2apng's reading of an input before any frame is decoded: the bytes as
// an archive, opened through libzip (frames2apng::Input, from an anonymous
// memory file), every entry read, and an animation.json among them, and the
// bytes themselves, read as a frame list. An opened archive names no entry
// that climbs out or is absolute, finds each name at its first place, and
// reads each entry within the entry bound or fails naming it; a list read
// holds 1 to maxFrames frames.
#include <algorithm>
#include <string>
#include <string_view>

#include "frames2apng/frame_list.h"
#include "frames2apng/input.h"
#include "fuzz/fuzz_support.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using fuzz_support::Require;

// The most an input's entries may declare for them all to be read: each read
// sets aside its declared size, which is correct but slow under the
// sanitizers; the entry bound itself is tested on the built binary.
constexpr uint64_t mostDeclaredBytes = uint64_t{64} << 20;

// Whether a name, extracted, would land outside its folder, worked out apart
// from the reader's own check: with either separator as '/', the name wrapped
// in separators holds "/../", or it starts at the root or is empty.
bool climbsOrIsAbsolute(std::string_view name) {
  std::string wrapped(name.size() + 2, '/');
  std::replace_copy(name.begin(), name.end(), wrapped.begin() + 1, '\\', '/');
  return name.empty() || wrapped[1] == '/' || wrapped.find("/../") != std::string::npos;
}

void checkList(std::span<const uint8_t> text) {
  auto [frames, err] = frames2apng::ParseFrameList(text);
  if (err) {
    Require(!err.Text().empty(), "a list refused without a text");
    return;
  }
  Require(!frames.empty() && frames.size() <= frames2apng::maxFrames,
          "a list of no frames or of more than the bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  checkList(bytes);

  const fuzz_support::MemoryFile file(bytes);
  auto [input, openErr] = frames2apng::Input::Open(file.Path());
  if (openErr) {
    Require(!openErr.Text().empty(), "an archive refused without a text");
    return 0;
  }
  const std::vector<std::string>& names = input.Names();
  for (size_t i = 0; i < names.size(); ++i) {
    Require(!climbsOrIsAbsolute(names[i]), "an unsafe entry name let through");
    Require(names[i].back() != '/', "a folder entry among the files");
    const std::optional<size_t> found = input.Find(names[i]);
    Require(found && *found <= i && names[*found] == names[i],
            "a name not found at its first place");
  }
  if (input.DeclaredBytes() > mostDeclaredBytes) return 0;
  for (size_t i = 0; i < names.size(); ++i) {
    auto [entry, readErr] = input.Read(i);
    if (readErr) {
      Require(readErr.Text().starts_with(names[i] + ": ") || readErr == base::ErrOutOfMemory,
              "an entry's failure that does not name it");
      continue;
    }
    Require(entry.size() <= frames2apng::maxEntryBytes, "an entry read past the entry bound");
    if (names[i] == "animation.json") checkList(entry.span());
  }
  return 0;
}
