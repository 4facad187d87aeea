// The memory budget: the limit read from the system's files, and the resident
// and committed memory that every ByteBuffer is checked against.
#include "base/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_buffer.h"

namespace zip2apng::base {
namespace {

// Expected when no file tells of a limit: the largest 64-bit value stands for "no limit", so a
// minimum taken with it changes nothing.
constexpr uint64_t unlimited = std::numeric_limits<uint64_t>::max();
constexpr uint64_t mib = uint64_t{1024} * 1024;

// 8388608 kB is 8192 MiB and 2097152 kB is 2048 MiB, so this machine offers 10240 MiB in all.
// MemFree must not enter the sum.
const std::string meminfo8GiB2GiBSwap =
    "MemTotal:        8388608 kB\nMemFree:         1000000 kB\nSwapTotal:       2097152 kB\n";
// The memory controller has a v1 mount of its own beside a cgroup2 mount, so the limits must be
// looked up below /sys/fs/cgroup/memory, not below unified.
const std::string hybridMountinfo =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:12 - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const std::string v2Mountinfo =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";

struct LimitCase {
  const char* what;
  // Path to contents; a path left out of the map counts as a file that cannot be read.
  std::map<std::string, std::string> files;
  uint64_t limit;
};

TEST(MemoryLimit, FromTheSystemFiles) {
  // Each limit is worked out by hand. With v2, 536870912 bytes of memory and 0 of swap give 512
  // MiB, while 1 GiB with swap "max" gives 1024 + 2048 = 3072 MiB. With v1, memsw already covers
  // memory and swap together, so 402653184 bytes are 384 MiB as they stand; without that file the
  // machine's swap is added, 256 + 2048 = 2304 MiB. Values above what the machine has, such as
  // 9223372036854771712, leave its own 10240 MiB in force.
  const LimitCase cases[] = {
      {"nothing readable", {}, unlimited},
      {"physical memory plus swap", {{"/proc/meminfo", meminfo8GiB2GiBSwap}}, 10240 * mib},
      {"no swap line", {{"/proc/meminfo", "MemTotal: 1024 kB\n"}}, uint64_t{1024} * 1024},
      {"v2: the parent's limit binds the child, swap forbidden",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo", v2Mountinfo},
        {"/proc/self/cgroup", "0::/a/b\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"/sys/fs/cgroup/a/memory.max", "536870912\n"},
        {"/sys/fs/cgroup/a/b/memory.swap.max", "0\n"}},
       512 * mib},
      {"v2: swap allowed, as much as the machine has",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo", v2Mountinfo},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/sys/fs/cgroup/a/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/a/memory.swap.max", "max\n"}},
       3072 * mib},
      {"v2: a limit above the machine's memory",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo", v2Mountinfo},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/sys/fs/cgroup/a/memory.max", "68719476736\n"}},
       10240 * mib},
      {"v1 with swap accounting",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo", hybridMountinfo},
        {"/proc/self/cgroup", "5:cpu,cpuacct:/x/y\n4:memory:/x/y\n0::/x/y\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/x/y/memory.limit_in_bytes", "268435456\n"},
        {"/sys/fs/cgroup/memory/x/y/memory.memsw.limit_in_bytes", "402653184\n"}},
       384 * mib},
      {"v1 without swap accounting: swap comes on top",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo", hybridMountinfo},
        {"/proc/self/cgroup", "4:memory:/x/y\n"},
        {"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "268435456\n"}},
       2304 * mib},
      {"v1 unlimited, as the root group reads",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo", hybridMountinfo},
        {"/proc/self/cgroup", "4:memory:/\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       10240 * mib},
      {"v1 mounted at the group's own root, as in a container",
       {{"/proc/meminfo", meminfo8GiB2GiBSwap},
        {"/proc/self/mountinfo",
         "36 32 0:33 /docker/c1 /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/proc/self/cgroup", "4:memory:/docker/c1\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "134217728\n"},
        {"/sys/fs/cgroup/memory/memory.memsw.limit_in_bytes", "134217728\n"}},
       128 * mib},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The lookup stands in for the file system, so the result depends on the table alone and not
    // on the machine that runs the test.
    const uint64_t limit = MemoryLimitFrom([&c](const std::string& path) {
      const auto found = c.files.find(path);
      // A missing file gives nullopt, not an empty string, which would mean a file that exists but
      // holds nothing.
      return found == c.files.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(limit, c.limit);
  }
}

TEST(MemoryLimit, OfThisProcessIsSomeMemory) { EXPECT_GT(MemoryLimit(), 64 * mib); }

// What is committed counts beside the resident memory, up to the limit less
// its reserve. A margin of 1 MiB allows for what the test's own run allocates
// between the two calls.
TEST(MemoryBudget, CommitsUpToWhatTheLimitLeavesAndNoFurther) {
  const size_t before = CommittedMemory();
  const size_t margin = mib;
  const size_t room = AvailableMemory();
  ASSERT_GT(room, 64 * mib);
  ASSERT_FALSE(CommitMemory(room - margin));
  EXPECT_EQ(CommittedMemory(), before + room - margin);
  EXPECT_LE(AvailableMemory(), margin);
  EXPECT_EQ(CommitMemory(8 * margin), ErrOutOfMemory);
  EXPECT_EQ(CommittedMemory(), before + room - margin) << "a refused request counts nothing";
  ReleaseMemory(room - margin);
  EXPECT_EQ(CommittedMemory(), before);
}

// A large buffer counts as committed until its pages are written, then as
// resident; a small one is backed when it is made; unbacked room counts as
// neither until written.
// Whether the kernel holds every page of `bytes` in memory (mincore).
bool everyPageResident(const uint8_t* bytes, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t before = reinterpret_cast<uintptr_t>(bytes) % page;
  std::vector<unsigned char> pages((before + size + page - 1) / page);
  if (mincore(const_cast<uint8_t*>(bytes - before), before + size, pages.data()) != 0) return false;
  for (const unsigned char state : pages)
    if ((state & 1) == 0) return false;
  return true;
}

TEST(MemoryBudget, ABufferCountsWhetherWrittenOrNot) {
  if (ResidentMemory() == 0) GTEST_SKIP() << "no /proc/self/statm to measure the resident memory";
  const size_t committed = CommittedMemory();
  const size_t size = 64 * mib;
  for (const auto make : {+[](size_t n) { return ByteBuffer::Zeroed(n); },
                          +[](size_t n) { return ByteBuffer::ForOverwrite(n); }}) {
    auto [buffer, err] = make(size);
    ASSERT_FALSE(err);
    const size_t resident = ResidentMemory();
    // The allocator may write its own record into the first page or two.
    const size_t pages = 8192;
    EXPECT_GE(CommittedMemory(), committed + size - pages) << "unwritten";
    EXPECT_LE(CommittedMemory(), committed + size) << "unwritten";
    std::memset(buffer.data(), 1, size / 2);
    EXPECT_GE(CommittedMemory(), committed + size / 2 - pages) << "half written";
    EXPECT_LE(CommittedMemory(), committed + size / 2 + pages) << "half written";
    EXPECT_GE(ResidentMemory(), resident + size / 2 - mib);
    std::memset(buffer.data(), 1, size);
    EXPECT_EQ(CommittedMemory(), committed) << "written in full";
  }
  EXPECT_EQ(CommittedMemory(), committed);
  const size_t resident = ResidentMemory();
  const auto small = ByteBuffer::Zeroed(mib / 2);
  ASSERT_FALSE(small.err);
  // Backed at once: every page is resident, whether the allocator took fresh
  // pages or reused some of its own.
  EXPECT_TRUE(everyPageResident(small.value.data(), mib / 2));
  EXPECT_EQ(CommittedMemory(), committed);

  auto [room, roomErr] = ByteBuffer::Unbacked(size);
  ASSERT_FALSE(roomErr);
  EXPECT_EQ(room.size(), size);
  EXPECT_LT(ResidentMemory(), resident + mib + mib / 2);
  EXPECT_EQ(CommittedMemory(), committed);
}

// Beyond the budget nothing is allocated: with all but 1 MiB taken, a buffer
// of 8 MiB is refused and one of a page is made.
TEST(MemoryBudget, ABufferBeyondTheBudgetIsRefused) {
  const size_t taken = AvailableMemory() - mib;
  ASSERT_FALSE(CommitMemory(taken));
  EXPECT_EQ(ByteBuffer::Zeroed(8 * mib).err, ErrOutOfMemory);
  EXPECT_EQ(ByteBuffer::ForOverwrite(8 * mib).err, ErrOutOfMemory);
  EXPECT_FALSE(ByteBuffer::Zeroed(4096).err);
  EXPECT_FALSE(ByteBuffer::ForOverwrite(4096).err);
  ReleaseMemory(taken);
}

}  // namespace
}  // namespace zip2apng::base
