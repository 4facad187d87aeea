#include "base/memory_budget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ with the C library's features
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/file.h"

namespace zip2apng::base {
namespace {

constexpr uint64_t unlimited = std::numeric_limits<uint64_t>::max();

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > unlimited - b ? unlimited : a + b; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A limit file's value: a decimal number, or "max" for none.
std::optional<uint64_t> limitValue(std::string_view text) {
  if (text.starts_with("max")) return unlimited;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "<key>:   <n> kB" of /proc/meminfo, in bytes.
std::optional<uint64_t> meminfoBytes(std::string_view meminfo, std::string_view key) {
  for (std::string_view line : split(meminfo, '\n')) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    const std::optional<uint64_t> kib = limitValue(line);
    if (!kib || *kib == unlimited || *kib > unlimited / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

enum class CgroupVersion { V1, V2 };

// Where a hierarchy is mounted: the group at the mount's root, and the mount point.
struct CgroupMount {
  std::string root, mountPoint;
};

// The v2 hierarchy, or the v1 one that carries the memory controller.
// Whether the comma-separated `list` holds "memory".
bool namesMemory(std::string_view list) {
  const std::vector<std::string_view> names = split(list, ',');
  return std::find(names.begin(), names.end(), "memory") != names.end();
}

std::optional<CgroupMount> findMount(std::string_view mountinfo, CgroupVersion version) {
  for (std::string_view line : split(mountinfo, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool wanted =
        version == CgroupVersion::V2 ? type == "cgroup2" : type == "cgroup" && namesMemory(dash[3]);
    if (wanted) return CgroupMount{std::string(fields[3]), std::string(fields[4])};
  }
  return std::nullopt;
}

// The process's group in the hierarchy: "0::<path>" for v2, "<n>:...memory...:<path>" for v1.
std::optional<std::string> groupPath(std::string_view cgroups, CgroupVersion version) {
  for (std::string_view line : split(cgroups, '\n')) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool wanted = version == CgroupVersion::V2
                            ? line.substr(0, first) == "0" && controllers.empty()
                            : namesMemory(controllers);
    if (wanted) return std::string(line.substr(second + 1));
  }
  return std::nullopt;
}

// The lowest value of `file` in the process's group and every group above it
// (a parent's limit binds its children too); `unlimited` when none is set.
uint64_t lowestAlongPath(const ReadTextFile& read, const CgroupMount& mount,
                         const std::string& path, const char* file) {
  // The part of the group's path below the mount's root; the whole path when
  // the mount's root is the hierarchy's.
  std::string below;
  if (mount.root == "/") {
    below = path == "/" ? "" : path;
  } else if (path == mount.root || path.starts_with(mount.root + "/")) {
    below = path.substr(mount.root.size());
  }
  uint64_t lowest = unlimited;
  for (;;) {
    if (const auto text = read(mount.mountPoint + below + "/" + file)) {
      lowest = std::min(lowest, limitValue(*text).value_or(unlimited));
    }
    if (below.empty()) return lowest;
    below.resize(below.rfind('/'));
  }
}

std::optional<std::string> readSystemFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  const FileDescriptor owner(fd);
  // Files of /proc report no size: read to the end.
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return text;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    text.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

uint64_t MemoryLimitFrom(const ReadTextFile& read) {
  uint64_t limit = unlimited;
  uint64_t swapBytes = 0;
  if (const auto meminfo = read("/proc/meminfo")) {
    const std::optional<uint64_t> physical = meminfoBytes(*meminfo, "MemTotal");
    swapBytes = meminfoBytes(*meminfo, "SwapTotal").value_or(0);
    if (physical) limit = saturatingAdd(*physical, swapBytes);
  }
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  const std::optional<std::string> cgroups = read("/proc/self/cgroup");
  if (!mountinfo || !cgroups) return limit;

  if (const auto mount = findMount(*mountinfo, CgroupVersion::V2)) {
    if (const auto path = groupPath(*cgroups, CgroupVersion::V2)) {
      const uint64_t memory = lowestAlongPath(read, *mount, *path, "memory.max");
      const uint64_t swap = lowestAlongPath(read, *mount, *path, "memory.swap.max");
      limit = std::min(limit, saturatingAdd(memory, std::min(swap, swapBytes)));
    }
  }
  if (const auto mount = findMount(*mountinfo, CgroupVersion::V1)) {
    if (const auto path = groupPath(*cgroups, CgroupVersion::V1)) {
      // Without swap accounting only the memory limit is set, and swap comes on top.
      const uint64_t memory = lowestAlongPath(read, *mount, *path, "memory.limit_in_bytes");
      const uint64_t withSwap = lowestAlongPath(read, *mount, *path, "memory.memsw.limit_in_bytes");
      limit = std::min({limit, withSwap, saturatingAdd(memory, swapBytes)});
    }
  }
  return limit;
}

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
#endif
}

size_t MemoryLimit() {
  static const size_t limit = static_cast<size_t>(
      std::min<uint64_t>(MemoryLimitFrom(readSystemFile), std::numeric_limits<size_t>::max()));
  return limit;
}

size_t ResidentMemory() {
  // Kept open: each read makes the file afresh.
  static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) return 0;
  // "size resident shared text lib data dt", in pages; shared is the resident
  // pages backed by files, which the system can take back.
  char text[128];
  ssize_t got;
  do {
    got = ::pread(statm, text, sizeof text - 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  const std::vector<std::string_view> fields =
      split(std::string_view(text, static_cast<size_t>(got)), ' ');
  if (fields.size() < 3) return 0;
  size_t resident = 0, shared = 0;
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), resident);
  std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), shared);
  return resident > shared ? (resident - shared) * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

namespace {

// A large buffer whose pages are not all known to be written.
struct TrackedBuffer {
  const uint8_t* data;
  size_t size;
  size_t unwritten;
};

// What is committed, under one lock: requests in flight and tracked buffers.
struct Commitments {
  std::mutex lock;
  size_t inFlight = 0;
  std::vector<TrackedBuffer> buffers;
};

Commitments& commitments() {
  static Commitments c;
  return c;
}

size_t pageSize() {
  static const auto bytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

// The bytes of `b` on pages not resident yet; all of them when mincore cannot tell.
size_t unwrittenBytes(const TrackedBuffer& b) {
  const size_t page = pageSize();
  const uintptr_t start = reinterpret_cast<uintptr_t>(b.data) / page * page;
  const size_t pages = (reinterpret_cast<uintptr_t>(b.data) + b.size - start + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the page that holds the buffer's start
  if (::mincore(reinterpret_cast<void*>(start), pages * page, resident.data()) != 0) {
    return b.size;
  }
  size_t missing = 0;
  for (unsigned char r : resident) missing += (r & 1) == 0;
  return std::min(b.size, missing * page);
}

// Requests in flight and tracked buffers' unwritten pages, measured afresh;
// a buffer found written in full is counted no more.
size_t committedLocked(Commitments& c) {
  size_t total = c.inFlight;
  for (TrackedBuffer& b : c.buffers) {
    if (b.unwritten != 0) b.unwritten = unwrittenBytes(b);
    total += b.unwritten;
  }
  return total;
}

// What the limit leaves for the resident and committed memory.
size_t usableMemory() {
  static const size_t usable = [] {
    const size_t limit = MemoryLimit();
    const size_t reserve = limit / 50 + (size_t{4} << 20);
    return limit > reserve ? limit - reserve : 0;
  }();
  return usable;
}

bool unlimitedMemory() { return MemoryLimit() == std::numeric_limits<size_t>::max(); }

// The resident memory the room is measured against: none without a limit.
size_t residentForRoom() { return unlimitedMemory() ? 0 : ResidentMemory(); }

// The room beside `resident` and the committed memory measured now.
size_t roomLocked(Commitments& c, size_t resident) {
  const size_t held = resident + committedLocked(c);
  return held < usableMemory() ? usableMemory() - held : 0;
}

// Counts `bytes` when they fit in the room there is now. The resident memory
// is read before the lock is taken, so that threads committing at once wait
// only for one another's counts, not for the system's answers.
bool commitWithin(size_t bytes) {
  const size_t resident = residentForRoom();
  Commitments& c = commitments();
  const std::lock_guard<std::mutex> hold(c.lock);
  if (bytes > roomLocked(c, resident)) return false;
  c.inFlight += bytes;
  return true;
}

}  // namespace

Error CommitMemory(size_t bytes) {
  if (commitWithin(bytes)) return {};
#if defined(__GLIBC__)
  // The heap the allocator keeps for reuse is resident but could serve this
  // request; handed back, it no longer stands in the way.
  malloc_trim(0);
  if (commitWithin(bytes)) return {};
#endif
  return ErrOutOfMemory;
}

void ReleaseMemory(size_t bytes) {
  Commitments& c = commitments();
  const std::lock_guard<std::mutex> hold(c.lock);
  c.inFlight -= bytes;
}

void TrackBuffer(const uint8_t* data, size_t size) {
  Commitments& c = commitments();
  const std::lock_guard<std::mutex> hold(c.lock);
  c.inFlight -= size;
  c.buffers.push_back({data, size, size});
}

void ForgetBuffer(const uint8_t* data) {
  Commitments& c = commitments();
  const std::lock_guard<std::mutex> hold(c.lock);
  const auto it = std::find_if(c.buffers.begin(), c.buffers.end(),
                               [data](const TrackedBuffer& buffer) { return buffer.data == data; });
  if (it == c.buffers.end()) return;
  *it = c.buffers.back();
  c.buffers.pop_back();
}

size_t CommittedMemory() {
  Commitments& c = commitments();
  const std::lock_guard<std::mutex> hold(c.lock);
  return committedLocked(c);
}

size_t AvailableMemory() {
  const size_t resident = residentForRoom();
  Commitments& c = commitments();
  const std::lock_guard<std::mutex> hold(c.lock);
  return roomLocked(c, resident);
}

}  // namespace zip2apng::base
