// Byte streams in memory for the tests and the fuzz targets: a source that can
// give short reads, fail at a chosen call or offset and refuse to seek, and a
// sink that keeps every write apart and can fail at a chosen write.
//
// One convention for both: a failure is placed by how many operations succeed
// before it (`callsBeforeFailure = 0`: the first call fails), and nothing means
// never. Once a fake has failed it keeps failing, and it counts what reaches it
// afterwards: the code under test must hand the failure up, not try again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "base/error.h"

namespace zip2apng::test_support {

// What the fakes return when they fail; recognised by identity.
extern const base::Error ErrSourceRead;
extern const base::Error ErrSourceSeek;
extern const base::Error ErrSinkWrite;

struct MemorySourceOptions {
  // Short reads: no read gives more than this.
  size_t maxPerRead = std::numeric_limits<size_t>::max();
  // That many reads and seeks succeed; the next one fails (ErrSourceRead or ErrSourceSeek).
  std::optional<uint64_t> callsBeforeFailure{};
  // Reads stop at this offset, and the first read that starts there fails
  // with ErrSourceRead: a device error in the middle of the data.
  std::optional<uint64_t> bytesBeforeFailure{};
  // When false, every seek fails with ErrSourceSeek, as on a pipe.
  bool seekable = true;
  // The read that gives the last bytes also says ErrEOF, as some streams do.
  bool eofWithLastBytes = false;
};

class MemorySource final : public base::ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data, MemorySourceOptions options = {})
      : data_(data.begin(), data.end()), options_(options) {}

  base::ReadOutcome Read(std::span<uint8_t> buffer) override;
  base::Error SeekForward(uint64_t count) override;

  // The offset of the next read; a seek may take it past the end.
  uint64_t Position() const { return position_; }
  uint64_t Reads() const { return reads_; }
  uint64_t Seeks() const { return seeks_; }
  // Reads and seeks, the failed ones included.
  uint64_t Calls() const { return reads_ + seeks_; }
  // The failure the source handed out; empty while it has not failed.
  const base::Error& Failure() const { return failure_; }
  // Calls that reached the source after it had failed.
  uint64_t CallsAfterFailure() const { return callsAfterFailure_; }
  // Reads asked for no bytes at all, which a reader never needs to ask.
  uint64_t EmptyReads() const { return emptyReads_; }

 private:
  // Whether this call fails (counting it); sets the failure it returns.
  bool failsNow(const base::Error& failure);

  std::vector<uint8_t> data_;
  MemorySourceOptions options_;
  uint64_t position_ = 0;
  uint64_t reads_ = 0;
  uint64_t seeks_ = 0;
  uint64_t callsAfterFailure_ = 0;
  uint64_t emptyReads_ = 0;
  base::Error failure_;
};

struct MemorySinkOptions {
  // That many writes succeed; the next one fails with ErrSinkWrite.
  std::optional<size_t> writesBeforeFailure{};
};

class MemorySink final : public base::ByteSink {
 public:
  explicit MemorySink(MemorySinkOptions options = {}) : options_(options) {}

  base::Error Write(std::span<const uint8_t> bytes) override;

  // Every byte the sink took, in order.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Each write the sink took, apart.
  std::vector<std::vector<uint8_t>> Writes() const;
  size_t WritesTaken() const { return writeEnds_.size(); }
  // Calls of Write, the refused ones included.
  size_t Attempts() const { return attempts_; }
  bool Failed() const { return failed_; }
  // Writes that reached the sink after it had refused one.
  size_t WritesAfterFailure() const { return writesAfterFailure_; }

 private:
  MemorySinkOptions options_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> writeEnds_;  // where each taken write ends in bytes_
  size_t attempts_ = 0;
  size_t writesAfterFailure_ = 0;
  bool failed_ = false;
};

}  // namespace zip2apng::test_support
