/*
 * Presents a ZIP archive and a folder alike, as a list of named entries whose bytes are read one
 * entry at a time. Open fills the names, the sizes and, for an archive, libzip's indices in step,
 * so one position means the same entry in each; Find turns a name into that position and Read
 * takes it. A null archive_ is what marks a folder. The sizes noted by Open are only claims, so
 * Read holds them to the limit and to the bytes that arrive.
 */
#include "frames2apng/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/file.h"

namespace zip2apng::frames2apng {
namespace {

namespace fs = std::filesystem;

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

base::Error tooLarge(const std::string& name) {
  return base::Error::New(name + ": holds more than " + mib(maxEntryBytes));
}

// A name that, extracted, would land outside the folder it is extracted into.
// (libzip has already replaced a NUL byte in a name with a space.)
bool unsafeName(std::string_view name) {
  // Refusing the empty name here is also what lets Open call name.back() afterwards.
  if (name.empty() || name.front() == '/' || name.front() == '\\') {
    return true;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    // Compares whole parts, split at either kind of slash: "a/../b" has the part ".." and is
    // refused, while "a..b" is a single ordinary part.
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// The archive is only read, so it is discarded: zip_close would try to write changes back, and can
// fail and leave the archive open.
void ArchiveCloser::operator()(zip* archive) const { zip_discard(archive); }

base::Result<Input> Input::Open(const std::string& path) {
  Input input;
  std::error_code error;
  if (fs::is_directory(path, error)) {
    input.folder_ = path;
    fs::directory_iterator it(path, error);
    if (error) return {{}, base::FileSystemError("open", path, error.value())};
    for (const fs::directory_entry& entry : it) {
      std::error_code entryError;
      if (!entry.is_regular_file(entryError)) continue;
      input.names_.push_back(entry.path().filename().string());
    }
    // A folder is listed in no set order. Sorting compares bytes, so "10.png" comes before
    // "2.png". It has to happen before the sizes are gathered, which follow the names' order.
    std::sort(input.names_.begin(), input.names_.end());
    for (const std::string& name : input.names_) {
      const uintmax_t size = fs::file_size(fs::path(path) / name, error);
      // On error file_size returns the largest value there is, which would ruin the sum in
      // DeclaredBytes. Zero does no harm to Read, which measures the opened file again.
      input.sizes_.push_back(error ? 0 : size);
    }
    return {std::move(input), {}};
  }

  // libzip opens by path; the descriptor is opened first for the system's own
  // message on failure, then handed over.
  auto [fd, openErr] = base::OpenFile(path, O_RDONLY, 0);
  if (openErr) return {{}, openErr};
  int code = 0;
  zip* archive = zip_fdopen(fd.get(), ZIP_CHECKCONS, &code);
  // When libzip refuses the archive the descriptor is still ours, so Release must wait until after
  // this check.
  if (archive == nullptr) return {{}, base::Error::New(zipErrorText(code))};
  fd.Release();  // libzip closes it with the archive
  input.archive_.reset(archive);

  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
      return {{}, base::Error::New(zip_strerror(archive))};
    }
    const std::string name = stat.name != nullptr ? stat.name : "";
    if (unsafeName(name)) {
      return {{}, base::Error::New(name + ": unsafe entry name")};
    }
    // Skipping folders makes positions drift from libzip's indices, hence archiveIndex_: with
    // entries "a/" and "a/1.png", position 0 maps to index 1.
    if (name.back() == '/') continue;  // a folder
    input.names_.push_back(name);
    input.archiveIndex_.push_back(index);
    // An unknown size is noted as 0, and Read then refuses the entry if it yields even one byte.
    input.sizes_.push_back((stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0);
  }
  return {std::move(input), {}};
}

// Scans from the front, so the first of several equal names wins.
std::optional<size_t> Input::Find(const std::string& name) const {
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) return std::nullopt;
  return static_cast<size_t>(it - names_.begin());
}

uint64_t Input::DeclaredBytes() const {
  uint64_t total = 0;
  for (uint64_t size : sizes_) total += size;
  return total;
}

base::Result<base::ByteBuffer> Input::Read(size_t index) const {
  const std::string& name = names_[index];
  const uint64_t declared = sizes_[index];
  // Checked before anything is allocated, so a huge claimed size costs no memory. The index itself
  // is not checked and must be below Names().size().
  if (declared > maxEntryBytes) return {{}, tooLarge(name)};

  if (!archive_) {
    const std::string path = (fs::path(folder_) / name).string();
    auto [fd, openErr] = base::OpenFile(path, O_RDONLY, 0);
    if (openErr) return {{}, openErr};
    struct stat status;
    // Asks the open descriptor, since the file may have changed since Open noted its size; the
    // limit is therefore checked again.
    if (::fstat(fd.get(), &status) != 0) return {{}, base::FileSystemError("stat", path, errno)};
    if (static_cast<uint64_t>(status.st_size) > maxEntryBytes) return {{}, tooLarge(name)};
    auto [bytes, allocErr] = base::ByteBuffer::ForOverwrite(static_cast<size_t>(status.st_size));
    if (allocErr) return {{}, allocErr};
    size_t done = 0;
    // read may return fewer bytes than asked, or be interrupted by a signal, so it repeats until
    // the buffer is full. An end before that means the file shrank after it was measured.
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {{}, base::FileSystemError("read", path, errno)};
      if (got == 0) return {{}, base::Error::New(name + ": shorter than its size")};
      done += static_cast<size_t>(got);
    }
    return {std::move(bytes), {}};
  }

  std::unique_ptr<zip_file_t, FileCloser> file(
      zip_fopen_index(archive_.get(), archiveIndex_[index], 0));
  if (!file) return {{}, base::Error::New(name + ": " + zip_strerror(archive_.get()))};
  auto [bytes, allocErr] = base::ByteBuffer::ForOverwrite(static_cast<size_t>(declared));
  if (allocErr) return {{}, allocErr};
  uint64_t done = 0;
  while (done < declared) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + done, declared - done);
    if (got < 0) return {{}, base::Error::New(name + ": " + zip_file_strerror(file.get()))};
    if (got == 0) return {{}, base::Error::New(name + ": shorter than its declared size")};
    done += static_cast<uint64_t>(got);
  }
  // One byte more would be past the declared size: a bomb's, or a liar's.
  uint8_t extra = 0;
  const zip_int64_t past = zip_fread(file.get(), &extra, 1);
  // The buffer holds exactly the declared bytes, so the probe goes into a separate one. Only 0,
  // the end of the data, passes: an entry declared as 10 bytes that yields an eleventh is refused,
  // and the 10 already read are dropped.
  if (past != 0) {
    return {{},
            base::Error::New(name + ": inflates past its declared size of " +
                             std::to_string(declared) + " bytes")};
  }
  return {std::move(bytes), {}};
}

}  // namespace zip2apng::frames2apng
