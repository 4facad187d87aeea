// Backing memory that is about to be written in full with pages in one system
// call, rather than one page fault at a time as each page is first written: on
// Linux a fault costs a few microseconds, and a picture of 1.4 MB takes 350 of
// them. A hint only: where the system cannot do it, the pages come as before.
#pragma once

#include <cstdint>
#include <span>

// Not installed, but exported from a shared build: the converter's decoders
// take it from the shared base library.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// For bytes the caller goes on to write in full: their whole pages are backed
// now. Small spans (below a few pages) are left alone, as a call would cost
// more than it saves.
void PrefaultForWriting(std::span<uint8_t> bytes);

}  // namespace zip2apng::base
#pragma GCC visibility pop
