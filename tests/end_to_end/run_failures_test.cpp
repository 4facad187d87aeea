// The binary's behaviour on failing runs: what it prints, its exit status and
// what it leaves in out.apng.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/png_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/shared_data.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

namespace fs = std::filesystem;
using test_support::RunOutcome;
using test_support::StdoutMode;
using test_support::TempDir;
using test_support::ZipEntry;
using Bytes = std::vector<uint8_t>;

// Checks the failure report: "panic: <text>", an empty line, then the call stack.
void expectPanic(const RunOutcome& run, const std::string& text) {
  // Status 2 goes with the panic report. Only the head is compared word for word, since the call
  // stack after it is not fixed; the size check makes sure that something follows.
  EXPECT_EQ(run.exitStatus, 2);
  const std::string head = "panic: " + text + "\n\n";
  EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
  EXPECT_GT(run.err.size(), head.size()) << "no call stack after the empty line";
}

std::string lenLines(const std::vector<size_t>& lengths) {
  std::string lines;
  for (size_t n : lengths) lines += "len " + std::to_string(n) + "\n";
  return lines;
}

// file_size throws if out.apng is missing, so an expected size of 0 also proves that the file
// exists.
uintmax_t outputSize(const TempDir& dir) { return fs::file_size(dir.Path() / "out.apng"); }

TEST(RunFailures, OutputIsADirectory) {
  TempDir dir;
  fs::create_directory(dir.Path() / "out.apng");
  RunOutcome run = test_support::RunOnArchive(
      dir.Path(), test_support::StoredZip({{"a.png", test_support::TinyPng()}}));
  expectPanic(run, "open out.apng: is a directory");
  EXPECT_EQ(run.out, "");  // failed before the archive was opened
}

TEST(RunFailures, ArchiveMissingTruncatesAnExistingOutput) {
  TempDir dir;
  // The 100 old bytes must be gone afterwards although no archive was found, which shows that the
  // output is opened and truncated before the archive.
  test_support::WriteWholeFile(dir.Path() / "out.apng", Bytes(100, 'x'));
  RunOutcome run = test_support::RunZip2Apng(dir.Path());
  expectPanic(
      run, "open " + std::string(test_support::inputArchiveName) + ": no such file or directory");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(outputSize(dir), 0u);
}

TEST(RunFailures, ArchiveIsADirectory) {
  TempDir dir;
  fs::create_directory(test_support::InputArchivePath(dir.Path()));
  RunOutcome run = test_support::RunZip2Apng(dir.Path());
  // A directory can be opened for reading, and it is the first read that fails, hence "read" here
  // and "open" for the missing archive.
  expectPanic(run, "read " + std::string(test_support::inputArchiveName) + ": is a directory");
  EXPECT_EQ(outputSize(dir), 0u);
}

TEST(RunFailures, ArchiveEndings) {
  const Bytes png = test_support::TinyPng();
  const Bytes entries = test_support::LocalEntries({{"0.png", png}, {"1.png", png}});
  Bytes endRecord = {0x50, 0x4b, 0x05, 0x06};
  endRecord.resize(22, 0);
  struct Case {
    const char* what;
    Bytes archive;
    std::string lines;
    std::string error;
  };
  auto withTail = [&](size_t n) {
    Bytes b = entries;
    b.insert(b.end(), n, 0x50);
    return b;
  };
  // Where the data stops decides the error. At an entry boundary it is "EOF"; with 1, 22 or 29
  // bytes left, too few for the 30-byte local header, it is "unexpected EOF"; 30 bytes of 'x' fill
  // a header but lack its signature. The decoding cases still expect the entry's "len" line, so it
  // is printed before decoding.
  const Case cases[] = {
      {"empty file", {}, "", "EOF"},
      {"cut off after the last entry", entries, lenLines({png.size(), png.size()}), "EOF"},
      {"1 trailing byte", withTail(1), lenLines({png.size(), png.size()}), "unexpected EOF"},
      {"29 trailing bytes", withTail(29), lenLines({png.size(), png.size()}), "unexpected EOF"},
      {"lone 22-byte end record", endRecord, "", "unexpected EOF"},
      {"30 bytes that are no archive", Bytes(30, 'x'), "", "zip: the archive holds no frame"},
      {"zero-byte entry", test_support::StoredZip({{"empty", {}}}), "len 0\n",
       "image: unknown format"},
      {"GIF entry",
       test_support::StoredZip({{"a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}}}), "len 10\n",
       "image: unknown format"},
      {"two bytes that are not FF D8", test_support::StoredZip({{"x", {0xff, 0xd9}}}), "len 2\n",
       "image: unknown format"},
      {"the bare JPEG signature", test_support::StoredZip({{"x.jpg", {0xff, 0xd8}}}), "len 2\n",
       "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunOutcome run = test_support::RunOnArchive(dir.Path(), c.archive);
    expectPanic(run, c.error);
    EXPECT_EQ(run.out, c.lines);
    // Holds even where two good frames came before the error: nothing of them may reach the file.
    EXPECT_EQ(outputSize(dir), 0u);
  }
}

TEST(RunFailures, ArgumentsAreIgnored) {
  TempDir dir;
  // The GIF entry makes the run fail in a known way, so an argument that took effect, such as
  // --help or another archive name, would change the status or the text.
  test_support::WriteInputArchive(dir.Path(),
                                  test_support::StoredZip({{"a.gif", {'G', 'I', 'F'}}}));
  RunOutcome plain = test_support::RunZip2Apng(dir.Path());
  RunOutcome withArgs =
      test_support::RunZip2Apng(dir.Path(), {.arguments = {"--help", "other.zip", "-o", "x"}});
  EXPECT_EQ(withArgs.exitStatus, plain.exitStatus);
  EXPECT_EQ(withArgs.out, plain.out);
  EXPECT_EQ(withArgs.err.substr(0, withArgs.err.find('\n')), "panic: image: unknown format");
}

TEST(RunFailures, ClosedPipeEndsTheRunAtTheFirstLine) {
  TempDir dir;
  RunOutcome run = test_support::RunOnArchive(
      dir.Path(), test_support::StoredZip({{"a.png", test_support::TinyPng()}}),
      {.stdoutMode = StdoutMode::PipeWithoutReader});
  // The first "len" line hits a pipe without a reader and the signal kills the process, so there
  // is no panic text and the output, already created, stays empty.
  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(outputSize(dir), 0u);
}

TEST(RunFailures, ClosedOrFullStandardOutputLosesOnlyTheLines) {
  // Unlike the broken pipe, a failed write here must not end the run. The GIF in second place
  // proves it: its error can appear once the first entry has been passed.
  for (StdoutMode mode : {StdoutMode::Closed, StdoutMode::DevFull}) {
    TempDir dir;
    RunOutcome run = test_support::RunOnArchive(
        dir.Path(),
        test_support::StoredZip({{"a.png", test_support::TinyPng()}, {"b.gif", {'G', 'I', 'F'}}}),
        {.stdoutMode = mode});
    // The run went on past the first entry's lost line to the second entry.
    expectPanic(run, "image: unknown format");
  }
}

}  // namespace
