/*
 * Keeps a source and a sink in memory whose failures, once triggered, stick. Each source call is
 * counted first and then passes failsNow, which refuses it when a failure is stored or due; only
 * then do offset and data matter. The sink joins the bytes it takes in one buffer and notes where
 * each write ends, from which Writes cuts them apart again.
 */
#include "tests/support/fakes.h"

#include <algorithm>
#include <cstring>

namespace zip2apng::test_support {

constinit const base::Error ErrSourceRead{"test source: read failed"};
constinit const base::Error ErrSourceSeek{"test source: seek failed"};
constinit const base::Error ErrSinkWrite{"test sink: write refused"};

bool MemorySource::failsNow(const base::Error& failure) {
  if (failure_) {
    ++callsAfterFailure_;
    return true;
  }
  // Callers must raise their counter before asking, or this would wrap on the first call. With
  // callsBeforeFailure = 2, the third call finds 2 here and fails.
  const uint64_t callsBefore = Calls() - 1;  // this call is counted already
  if (options_.callsBeforeFailure && callsBefore == *options_.callsBeforeFailure) {
    failure_ = failure;
    return true;
  }
  return false;
}

base::ReadOutcome MemorySource::Read(std::span<uint8_t> buffer) {
  ++reads_;
  if (buffer.empty()) ++emptyReads_;
  if (failsNow(ErrSourceRead)) return {0, failure_};
  uint64_t end = data_.size();
  if (options_.bytesBeforeFailure) {
    if (position_ >= *options_.bytesBeforeFailure) {
      failure_ = ErrSourceRead;
      return {0, failure_};
    }
    end = std::min<uint64_t>(end, *options_.bytesBeforeFailure);
  }
  // Also catches a position that a seek took past the end, so `end - position_` below cannot wrap.
  if (position_ >= end) return {0, base::ErrEOF};
  const size_t count = static_cast<size_t>(
      std::min<uint64_t>({buffer.size(), options_.maxPerRead, end - position_}));
  if (count > 0) std::memcpy(buffer.data(), data_.data() + position_, count);
  position_ += count;
  // Compared with the full size, not `end`: a read cut short by bytesBeforeFailure reports no end
  // of data, and the next one fails.
  if (options_.eofWithLastBytes && position_ == data_.size()) return {count, base::ErrEOF};
  return {count, {}};
}

base::Error MemorySource::SeekForward(uint64_t count) {
  ++seeks_;
  if (failsNow(ErrSourceSeek)) return failure_;
  if (!options_.seekable) {
    failure_ = ErrSourceSeek;
    return failure_;
  }
  position_ += count;
  return {};
}

base::Error MemorySink::Write(std::span<const uint8_t> bytes) {
  ++attempts_;
  if (failed_) {
    ++writesAfterFailure_;
    return ErrSinkWrite;
  }
  if (options_.writesBeforeFailure && writeEnds_.size() == *options_.writesBeforeFailure) {
    failed_ = true;
    return ErrSinkWrite;
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  writeEnds_.push_back(bytes_.size());
  return {};
}

std::vector<std::vector<uint8_t>> MemorySink::Writes() const {
  std::vector<std::vector<uint8_t>> writes;
  size_t start = 0;
  for (size_t end : writeEnds_) {
    writes.emplace_back(bytes_.begin() + static_cast<ptrdiff_t>(start),
                        bytes_.begin() + static_cast<ptrdiff_t>(end));
    start = end;
  }
  return writes;
}

}  // namespace zip2apng::test_support
