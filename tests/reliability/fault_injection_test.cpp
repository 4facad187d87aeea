// Failures injected where the program meets the system: a full or size-limited
// output file, a sink that fails at each write in turn, archive reads and seeks
// that fail, and standard output that is closed, full or a pipe without reader
// on runs that succeed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apng_writer/apng_writer.h"
#include "base/byte_sink.h"
#include "base/error.h"
#include "image/picture.h"
#include "proto_apng/main/zip2apng.h"
#include "proto_apng/zip/reader.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process_state.h"
#include "tests/support/shared_data.h"
#include "tests/support/test_pictures.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::reliability {
namespace {

namespace fs = std::filesystem;
using test_support::MemorySink;
using test_support::MemorySource;
using test_support::StdoutMode;
using test_support::TempDir;

// An 8-bit RGB PNG of noise: 120 x 100 gives over 32768 compressed bytes, so
// its frame is cut into two data chunks.
Bytes noisePng(uint32_t seed) {
  constexpr uint32_t width = 120, height = 100;
  const Bytes samples = test_support::RandomBytes(size_t{width} * 3 * height, seed);
  return test_support::SimplePng({.width = width,
                                  .height = height,
                                  .bitDepth = 8,
                                  .colourType = 2,
                                  .scanlines = test_support::Unfiltered(samples, height)});
}

Bytes twoFrameArchive() {
  return test_support::StoredZip({{"0.png", noisePng(1)}, {"1.png", noisePng(2)}});
}

// The out.apng of an undisturbed run on `archive`.
Bytes referenceOutput(const Bytes& archive) {
  TempDir dir;
  const BinaryRun run = test_support::RunOnArchive(dir.Path(), archive);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return test_support::ReadWholeFile(dir.Path() / "out.apng");
}

TEST(OutputFileFailure, DevFullStopsAtTheFirstWrite) {
  TempDir dir;
  fs::create_symlink("/dev/full", dir.Path() / "out.apng");
  const BinaryRun run = test_support::RunOnArchive(dir.Path(), twoFrameArchive());
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(FirstLine(run.err), "panic: write out.apng: no space left on device");
  // Both entries were read and decoded before the first write.
  EXPECT_EQ(run.out, "len " + std::to_string(noisePng(1).size()) + "\nlen " +
                         std::to_string(noisePng(2).size()) + "\n");
}

// With the file size limited, the system takes the bytes up to the limit and
// fails the next write: out.apng must then hold exactly that prefix of the
// stream, wherever the limit falls (inside the signature, a chunk's header,
// data or CRC, between chunks, in the second frame, before IEND).
TEST(OutputFileFailure, SizeLimitLeavesTheStreamUpToTheFailedWrite) {
  const Bytes archive = twoFrameArchive();
  const Bytes whole = referenceOutput(archive);
  ASSERT_GT(whole.size(), 70000u);
  const std::vector<uint64_t> limits = {1,
                                        5,
                                        8,
                                        12,
                                        20,
                                        33,
                                        34,
                                        41,
                                        60,
                                        100,
                                        32800,
                                        32812,
                                        32813,
                                        whole.size() / 2,
                                        whole.size() - 13,
                                        whole.size() - 12,
                                        whole.size() - 1};
  for (uint64_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    TempDir dir;
    RunOptions limited;
    limited.fileSizeLimit = limit;
    const BinaryRun run = test_support::RunOnArchive(dir.Path(), archive, limited);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(FirstLine(run.err), "panic: write out.apng: file too large");
    EXPECT_EQ(test_support::ReadWholeFile(dir.Path() / "out.apng"),
              Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(limit)));
  }
}

// Three 130 x 100 frames of noise with some transparency, so the stream has
// several data chunks per frame, IDAT and fdAT alike.
apng_writer::Animation noiseAnimation() {
  auto noise = [](uint32_t seed) {
    return test_support::RandomImage(image::PixelLayout::Rgba8Straight, {0, 0, 130, 100},
                                     /*opaque=*/false, seed);
  };
  return test_support::FramesOf(noise(7), noise(8), noise(9));
}

TEST(SinkFailure, EveryWriteInTurnStopsTheStreamThere) {
  const apng_writer::Animation animation = noiseAnimation();
  MemorySink whole;
  ASSERT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(whole, animation)));
  const std::vector<Bytes> writes = whole.Writes();
  ASSERT_GT(writes.size(), 30u);  // signature, 3 writes a chunk, several data chunks a frame

  size_t offset = 0;
  for (size_t failAt = 0; failAt < writes.size(); ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " at offset " + std::to_string(offset));
    MemorySink sink({.writesBeforeFailure = failAt});
    const base::Error err = apng_writer::EncodeAnimation(sink, animation);
    EXPECT_EQ(err, test_support::ErrSinkWrite) << err.Text();
    EXPECT_EQ(sink.WritesAfterFailure(), 0u);
    EXPECT_EQ(sink.Bytes(),
              Bytes(whole.Bytes().begin(), whole.Bytes().begin() + static_cast<ptrdiff_t>(offset)));
    offset += writes[failAt].size();
  }
}

// The whole conversion hands the sink's failure back unchanged, wherever it falls.
TEST(SinkFailure, ConversionReturnsTheSinkFailureUnchanged) {
  TempDir dir;
  test_support::WriteInputArchive(dir.Path(), twoFrameArchive());
  const fs::path archive = test_support::InputArchivePath(dir.Path());
  MemorySink whole;
  ASSERT_TRUE(test_support::Succeeded(proto_apng::zip2apng(archive.string(), whole, 1000, 1000)));
  const size_t writes = whole.WritesTaken();
  for (size_t failAt : {size_t{0}, size_t{1}, writes / 2, writes - 1}) {
    SCOPED_TRACE("write " + std::to_string(failAt));
    MemorySink sink({.writesBeforeFailure = failAt});
    EXPECT_EQ(proto_apng::zip2apng(archive.string(), sink, 1000, 1000), test_support::ErrSinkWrite);
    EXPECT_EQ(sink.WritesAfterFailure(), 0u);
  }
}

// A stream that fails at each of its calls in turn (header, name and data reads,
// the skips over extra fields, across several entries): the walk ends there
// with that failure, unchanged.
TEST(ArchiveReadFailure, StreamFailingAtEachCallInTurn) {
  const Bytes archive =
      test_support::StoredZip({{"a.png", test_support::TinyPng()}, {"", {1, 2, 3}}, {"third", {}}});
  MemorySource clean(archive);
  int entries = 0;
  while (!zip::ReadFile(clean).err) ++entries;
  ASSERT_EQ(entries, 3);
  EXPECT_EQ(clean.EmptyReads(), 0u);
  for (uint64_t call = 0; call < clean.Calls(); ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    MemorySource source(archive, {.callsBeforeFailure = call});
    base::Error err;
    while (!err) err = zip::ReadFile(source).err;
    ASSERT_TRUE(source.Failure());
    EXPECT_EQ(err, source.Failure()) << err.Text();
    EXPECT_EQ(source.Calls(), call + 1);
    EXPECT_EQ(source.CallsAfterFailure(), 0u);
    EXPECT_EQ(source.EmptyReads(), 0u);
  }
}

// /proc/self/mem opens, but reading it at offset 0 fails in the system with EIO.
TEST(ArchiveReadFailure, ReadErrorOfTheSystem) {
  TempDir dir;
  fs::create_symlink("/proc/self/mem", test_support::InputArchivePath(dir.Path()));
  const BinaryRun run = RunZip2Apng(dir.Path());
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(FirstLine(run.err), "panic: read 119477424_ugoira600x600.zip: input/output error");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(fs::file_size(dir.Path() / "out.apng"), 0u);
}

// A named pipe can be read but not positioned: the skip over the first entry's
// extra field fails.
TEST(ArchiveReadFailure, SeekErrorOnAPipe) {
  TempDir dir;
  const fs::path fifo = test_support::InputArchivePath(dir.Path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes archive = test_support::StoredZip({{"a.png", test_support::TinyPng()}});
  // The binary may exit before the whole archive is written: the feeder's write
  // then fails instead of ending this process.
  const test_support::ScopedSignalDisposition noSigpipe(SIGPIPE, SIG_IGN);
  // Feeds the pipe once the binary opens it; gives up after ten seconds.
  std::thread feeder([&fifo, &archive] {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    [[maybe_unused]] ssize_t ignored =
        ::write(fd, archive.data(), archive.size());  // the reader may be gone
    ::close(fd);
  });
  const BinaryRun run = RunZip2Apng(dir.Path());
  feeder.join();
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(FirstLine(run.err), "panic: seek 119477424_ugoira600x600.zip: illegal seek");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(fs::file_size(dir.Path() / "out.apng"), 0u);
}

// Lost progress lines do not touch the result: out.apng is complete and equal to
// an undisturbed run's. A pipe without reader ends the run by SIGPIPE unless the
// signal is ignored; then the lines are lost the same way.
TEST(StandardOutputFailure, SuccessfulRunStillWritesTheWholeOutput) {
  const Bytes archive = twoFrameArchive();
  const Bytes whole = referenceOutput(archive);
  struct Case {
    const char* what;
    StdoutMode stdoutMode;
    bool ignoreSigpipe;
  };
  const Case cases[] = {
      {"closed", StdoutMode::Closed, false},
      {"/dev/full", StdoutMode::DevFull, false},
      {"pipe without reader, SIGPIPE ignored", StdoutMode::PipeWithoutReader, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.stdoutMode = c.stdoutMode;
    options.ignoreSigpipe = c.ignoreSigpipe;
    TempDir dir;
    const BinaryRun run = test_support::RunOnArchive(dir.Path(), archive, options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test_support::ReadWholeFile(dir.Path() / "out.apng"), whole);
  }
}

}  // namespace
}  // namespace zip2apng::reliability
