// The memory a run may commit to hold. Every ByteBuffer is counted against it
// when it is allocated and given back when it goes, and one that would take the
// total past the limit is refused with ErrOutOfMemory before any of it is
// touched: a run too large for the machine ends with that error instead of the
// kernel's out-of-memory killer, which would take other processes with it.
//
// The limit is the machine's physical memory plus swap, or the control group's
// memory limit (with the swap it may use) where one is set, whichever is lower:
// no more can be held at once, and nothing is held back for the rest of the
// system, so no run that the machine could hold is refused. Freshly allocated
// memory costs nothing until it is written, so a run that touches less than it
// commits could have done more; counting what is committed is the price of
// refusing before the memory is touched rather than after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace zip2apng::base {

// Counts `bytes` as committed, or counts nothing and returns ErrOutOfMemory
// when the total would exceed MemoryLimit().
Error CommitMemory(size_t bytes);
// Gives back `bytes` that CommitMemory counted.
void ReleaseMemory(size_t bytes);
// The bytes counted now.
size_t CommittedMemory();

// The limit of this process, read from the system on first use; the largest
// size_t when it cannot be read.
size_t MemoryLimit();

// A file's whole text, or nothing when it cannot be read.
using ReadTextFile = std::function<std::optional<std::string>(const std::string& path)>;

// The limit as the files that `read` gives describe it: /proc/meminfo,
// /proc/self/mountinfo and /proc/self/cgroup, and the control groups' limit
// files below their mount points, from the process's group up to the root.
uint64_t MemoryLimitFrom(const ReadTextFile& read);

}  // namespace zip2apng::base
