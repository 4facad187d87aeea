#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

#include "base/file_sink.h"
#include "tests/support/assertions.h"
#include "tests/support/process_state.h"
#include "tests/support/run_binary.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::base {
namespace {

TEST(FileSystemError, Texts) {
  struct Case {
    const char* op;
    int number;
    const char* want;
  };
  const Case cases[] = {
      {"open", ENOENT, "open a.zip: no such file or directory"},
      {"read", EISDIR, "read a.zip: is a directory"},
      {"write", ENOSPC, "write a.zip: no space left on device"},
      {"seek", ESPIPE, "seek a.zip: illegal seek"},
      {"read", 73, "read a.zip: RFS specific error"},  // begins with an abbreviation
      {"read", 41, "read a.zip: errno 41"},            // a number without a message
      {"read", 9999, "read a.zip: errno 9999"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSystemError(c.op, "a.zip", c.number).Text(), c.want);
}

TEST(InputFile, ReadsSeeksAndReportsItsEnd) {
  test_support::TempDir dir;
  test_support::WriteWholeFile(dir.Path() / "in", {1, 2, 3, 4, 5});
  auto [file, err] = InputFile::Open((dir.Path() / "in").string());
  ASSERT_TRUE(test_support::Succeeded(err)) << err.Text();
  uint8_t buffer[2];
  EXPECT_EQ(file.Read(buffer).count, 2u);
  EXPECT_TRUE(test_support::Succeeded(file.SeekForward(2)));
  ReadOutcome last = file.Read(buffer);
  EXPECT_EQ(last.count, 1u);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(file.Read(buffer).err, base::ErrEOF);
  EXPECT_TRUE(
      test_support::Succeeded(file.SeekForward(100)));  // past the end is not an error in itself
  EXPECT_EQ(file.Read(buffer).err, base::ErrEOF);
}

// A sparse file of 3 GiB with a byte at its end: opened, sought past 2 GiB and
// read, which needs 64-bit file offsets on a 32-bit target.
TEST(InputFile, SeeksBeyondTwoGibibytes) {
  constexpr uint64_t size = uint64_t{3} << 30;
  test_support::TempDir dir;
  const std::string path = (dir.Path() / "sparse").string();
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const uint8_t last = 7;
    ASSERT_EQ(::pwrite(fd, &last, 1, static_cast<off_t>(size - 1)), 1) << std::strerror(errno);
    ::close(fd);
  }
  auto [file, err] = InputFile::Open(path);
  ASSERT_TRUE(test_support::Succeeded(err)) << err.Text();
  EXPECT_TRUE(test_support::Succeeded(file.SeekForward(size - 1)));
  uint8_t buffer[2];
  const ReadOutcome got = file.Read(buffer);
  EXPECT_TRUE(test_support::Succeeded(got.err)) << got.err.Text();
  ASSERT_EQ(got.count, 1u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(file.Read(buffer).err, ErrEOF);
}

TEST(InputFile, OpenAndReadErrors) {
  test_support::TempDir dir;
  const std::string missing = (dir.Path() / "missing.zip").string();
  EXPECT_EQ(InputFile::Open(missing).err.Text(), "open " + missing + ": no such file or directory");

  auto [directory, err] = InputFile::Open(dir.Path().string());
  ASSERT_TRUE(test_support::Succeeded(err));  // a directory opens, and fails at the first read
  uint8_t buffer[4];
  EXPECT_EQ(directory.Read(buffer).err.Text(), "read " + dir.Path().string() + ": is a directory");
}

TEST(FileSink, TruncatesAndWritesThrough) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir.Path() / "out.apng";
  test_support::WriteWholeFile(path, std::vector<uint8_t>(50, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const test_support::ScopedUmask umask(027);
  auto [file, err] = FileSink::Create(path.string());
  ASSERT_TRUE(test_support::Succeeded(err));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  const uint8_t bytes[] = {7, 8, 9};
  EXPECT_TRUE(test_support::Succeeded(file.Write(bytes)));
  EXPECT_EQ(std::filesystem::file_size(path), 3u);  // no buffer of our own to flush
  // Re-creating keeps an existing file's mode; a new one gets 0666 less the umask.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto fresh = FileSink::Create((dir.Path() / "new").string());
  ASSERT_TRUE(test_support::Succeeded(fresh.err));
  ASSERT_EQ(::stat((dir.Path() / "new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(FileSink, Errors) {
  test_support::TempDir dir;
  EXPECT_EQ(FileSink::Create(dir.Path().string()).err.Text(),
            "open " + dir.Path().string() + ": is a directory");
  auto [full, err] = FileSink::Create("/dev/full");
  ASSERT_TRUE(test_support::Succeeded(err));
  const uint8_t bytes[] = {1};
  EXPECT_EQ(full.Write(bytes).Text(), "write /dev/full: no space left on device");
  // A sink made without Create, and one whose file moved away, say what is wrong.
  EXPECT_EQ(FileSink().Write(bytes).Text(),
            "write: the sink has no file (FileSink::Create opens one)");
  FileSink taker(std::move(full));
  EXPECT_EQ(full.Write(bytes).Text(),  // NOLINT(bugprone-use-after-move): what is left
            "write: the sink has no file (FileSink::Create opens one)");
}

// The descriptors this process has open.
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// A sink owns its file across moves: the moved-to sink writes to it, the one
// it replaces closes its own, and every file is closed once when its sink goes.
TEST(FileSink, MovesKeepOneOwnerOfEachFile) {
  test_support::TempDir dir;
  const size_t before = openDescriptors();
  {
    auto [first, firstErr] = FileSink::Create((dir.Path() / "first").string());
    auto [second, secondErr] = FileSink::Create((dir.Path() / "second").string());
    ASSERT_TRUE(test_support::Succeeded(firstErr));
    ASSERT_TRUE(test_support::Succeeded(secondErr));
    EXPECT_EQ(openDescriptors(), before + 2);
    FileSink moved(std::move(first));
    first = std::move(second);
    EXPECT_EQ(openDescriptors(), before + 2);
    moved = std::move(first);  // closes "first"
    EXPECT_EQ(openDescriptors(), before + 1);
    const uint8_t bytes[] = {1, 2};
    EXPECT_TRUE(test_support::Succeeded(moved.Write(bytes)));
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "first"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "second"), 2u);
}

}  // namespace
}  // namespace zip2apng::base
