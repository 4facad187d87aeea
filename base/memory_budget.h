// The memory a run may hold, as the kernel counts it. Before a buffer is
// allocated the process's resident anonymous memory is read (/proc/self/statm:
// every buffer's written pages, the heap the allocator keeps for reuse after a
// frame's transient buffers are freed, the compressors' own state) and added
// to what is committed but not yet written: requests in flight, and the pages
// of large buffers not yet written (found with mincore, until a buffer has
// been written in full). A request that would take the sum past the limit less
// a small reserve is refused with ErrOutOfMemory before any of it is touched,
// so that a run too large for its memory ends with that error instead of the
// kernel's out-of-memory killer; a refusal first hands the allocator's free
// memory back to the system and measures again. A huge buffer declared by an
// input but never written costs its size in the count, and nothing else.
//
// The limit is the machine's physical memory plus swap, or the control group's
// memory limit (with the swap it may use) where one is set, whichever is lower.
// The reserve (a fiftieth of the limit and 4 MiB) covers what is allocated
// without a check between two measures: the compressors' tables, containers'
// small blocks, stacks and page tables, and the small processes that started
// this one in the same group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

// The budget itself is exported from a shared build, whose other symbols are
// hidden: the writer commits its compressor's output room.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// Counts `bytes` as committed, about to be written, or counts nothing and
// returns ErrOutOfMemory when the resident memory, what is committed and
// `bytes` would exceed the limit less the reserve.
Error CommitMemory(size_t bytes);
// Gives back `bytes` that CommitMemory counted, once they are written (and so
// resident, counted by the measure) or no longer wanted.
void ReleaseMemory(size_t bytes);
// Hands `size` committed bytes over to the buffer at `data`, whose pages are
// counted as committed until they are found written; ForgetBuffer(data) ends
// that when the buffer is freed.
void TrackBuffer(const uint8_t* data, size_t size);
void ForgetBuffer(const uint8_t* data);
// The bytes committed now: requests in flight and tracked buffers' pages not
// yet written.
size_t CommittedMemory();
// The most that CommitMemory grants now, without handing memory back first.
size_t AvailableMemory();
// The process's resident anonymous memory now; 0 when it cannot be read.
size_t ResidentMemory();

// Has the allocator keep freed blocks of up to 16 MiB in one heap for reuse
// by every thread, where glibc's own thresholds would hand them back to the
// kernel as soon as a frame's buffers are freed, and its heaps of one a
// thread would keep another thread's from serving, so that the next frame
// takes fresh pages to fault in and clear (a twentieth of a run of CMYK
// frames; a fifth of a run of small frames on 15 threads, which then contend
// for the kernel's locks). A frame's buffers are few and large, so sharing
// one heap costs no waiting. The budget's measure counts the kept heap, and
// a refusal hands it back before measuring again. For a program's start.
void KeepFreedMemoryForReuse();

// The limit of this process, read from the system on first use; the largest
// size_t when it cannot be read.
size_t MemoryLimit();

}  // namespace zip2apng::base
#pragma GCC visibility pop

namespace zip2apng::base {

// A file's whole text, or nothing when it cannot be read.
using ReadTextFile = std::function<std::optional<std::string>(const std::string& path)>;

// The limit as the files that `read` gives describe it: /proc/meminfo,
// /proc/self/mountinfo and /proc/self/cgroup, and the control groups' limit
// files below their mount points, from the process's group up to the root.
uint64_t MemoryLimitFrom(const ReadTextFile& read);

}  // namespace zip2apng::base
