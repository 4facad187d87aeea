// Whole runs of frames2apng on archives (stored, deflated, with data
// descriptors, ZIP64) and folders made by Python's zipfile and Info-ZIP zip,
// each output read back by Pillow and ffprobe (and one by Chromium's WebCodecs
// ImageDecoder): frame count, loop count, every frame's duration and its pixels
// against Pillow's own decoding of the frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_binary.h"
#include "tests/support/shared_data.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using zip2apng::test_support::ProcessOptions;
using zip2apng::test_support::ProcessOutcome;
using zip2apng::test_support::ReadWholeFile;
using zip2apng::test_support::RunProcess;
using zip2apng::test_support::TempDir;

// Runs the frames2apng program as a child process in a fresh temporary folder and judges it by
// exit status, standard error, the files left behind and the decoded output. A table row describes
// one run; small templates fill in the fields that the rows of one table share, and a single
// parameterized body carries every row out in the same order: make the inputs, write the text
// files, run, check, read back. Two separate tests compare the output with Chromium's decoding and
// with the stream zip2apng writes. A machine without the needed tools skips the tests instead of
// failing them.
const char* const python = "/usr/bin/python3";
// Built from the source directory, because the script is started with the temporary folder as its
// working directory.
const fs::path chromiumDecoder =
    fs::path(ZIP2APNG_SOURCE_DIR) / "tests/reliability/clients/chromium_decode.py";

// Importing PIL in a child process is the test for Pillow: a missing module makes python exit with
// a non-zero status. The search for zip runs only if that import worked.
bool haveTools() {
  return RunProcess({python, "-c", "import PIL"}).exitStatus == 0 &&
         zip2apng::test_support::FindOnPath("zip").has_value();
}

// An input the case makes: an archive or folder at `path` of `items`
// (frames_tool.py's NAME:KIND, NAME=TEXT, bomb:NAME, name:NAME).
struct MadeInput {
  // Relative to the case's temporary folder, where frames_tool.py is started.
  std::string path;
  // Handed to frames_tool.py as it stands; the rows here use stored, deflated, descriptor, zip64
  // and folder.
  std::string layout;
  std::vector<std::string> items;
};

// An output the case expects, read back against the frames of `source`.
struct ExpectedOutput {
  std::string path;
  std::string source;
  // An entry may occur twice, as in DelaysFileOverOwnList; the length of this list is the frame
  // count the output must have.
  std::vector<std::string> frames;  // the source's entries, in play order
  std::string durations;            // milliseconds, as Pillow and ffprobe give them
  // Compared as text with the loop count read back. The default fits the runs that give no --loop.
  std::string loop = "0";
};

// The rows set fields by designated initializers, which C++ accepts only in declaration order, so
// moving a field here breaks the tables below. Fields a row leaves out keep their defaults:
// success, a silent standard error and no outputs to read.
struct Case {
  std::string name;
  std::vector<MadeInput> inputs{};
  std::map<std::string, std::string> files{};  // more files of the working folder
  std::vector<std::string> arguments{};
  // The tables expect 0 for success, 1 when an input or a list fails and 2 for a usage error.
  int exitStatus = 0;
  std::string errorHas{};  // a line standard error holds; empty: it stays empty
  std::vector<ExpectedOutput> outputs{};
  std::vector<std::string> absent{};  // files that must not be there afterwards
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it the report would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Splits each line at its first equals sign, so a value may hold further ones:
// "durations=60,70000" gives the key durations with the value "60,70000". Lines without the sign
// are passed over, and a repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// child process opens the file.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The working directory is the case's folder, so arguments can name files without a path and
// default outputs land where the checks look for them.
ProcessOutcome run(const fs::path& dir, const std::string& program,
                   const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProcess(argv, ProcessOptions{.workingDir = dir});
}

// A failed ASSERT returns from this function only. Callers therefore wrap the call in
// ASSERT_NO_FATAL_FAILURE; otherwise the test would go on without its input.
void make(const fs::path& dir, const MadeInput& input) {
  std::vector<std::string> argv{python, FRAMES_TOOL, "make", input.path, input.layout};
  argv.insert(argv.end(), input.items.begin(), input.items.end());
  const ProcessOutcome made = RunProcess(argv, ProcessOptions{.workingDir = dir});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
}

// Well-formed JSON whose only fault is its depth: nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each element names the same a.png, so an archive with one entry is enough for a list of any
// length. A count of 2 gives two objects with one comma between them.
std::string manyFrames(size_t count) {
  std::string list = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) list += ',';
    list += R"({"file":"a.png"})";
  }
  return list + "]";
}

// The names are already in name order, the order the cases without a list expect. Those cases and
// the two single tests below repeat the names, so a change here has to be made there as well.
const std::vector<std::string> fourFrames = {"a.png:rgb", "b.png:rgba", "c.png:grey", "d.jpg:jpeg"};

// PNG frames exactly; JPEG frames within the two decoders' rounding. `diffs`
// holds frames_tool.py's largest sample differences, one a frame, in play order.
void expectSourcePixels(const std::string& diffs, const std::vector<std::string>& frames) {
  // Takes one comma-separated field for each frame: "0,2" with a.png and d.jpg passes, while "1,2"
  // fails because a PNG frame must match exactly.
  std::istringstream each(diffs);
  for (const std::string& frame : frames) {
    std::string diff;
    ASSERT_TRUE(std::getline(each, diff, ',')) << diffs;
    // Has to come before std::stoi, which throws on text that is not a number.
    ASSERT_NE(diff, "size") << frame;
    EXPECT_LE(std::stoi(diff), frame.ends_with(".png") ? 0 : 2) << frame;
  }
  std::string extra;
  // A field left over means that the tool compared more frames than the case expects.
  EXPECT_FALSE(std::getline(each, extra, ',')) << diffs;
}

// Frames as an ugoira download holds them: its own animation.json names them.
const MadeInput ownList = {"own.zip",
                           "deflated",
                           {"000000.png:rgb", "000001.jpg:jpeg",
                            R"(animation.json={"frames": [{"file": "000001.jpg", "delay": 60},
                               {"file": "000000.png", "delay": 70000}]})"}};

class Frames2Apng : public testing::TestWithParam<Case> {};

// Carries out one row. Inputs and text files must exist before the program starts, and the state
// of the folder is checked before frames_tool.py runs in it, so that what is found there comes
// from the conversion.
TEST_P(Frames2Apng, ConvertsOrRefusesAsExpected) {
  if (!haveTools()) GTEST_SKIP() << "python3 with PIL (python3-pil) or zip not found; skipping";
  const Case& c = GetParam();
  TempDir dir;
  for (const MadeInput& input : c.inputs) ASSERT_NO_FATAL_FAILURE(make(dir.Path(), input));
  for (const auto& [name, text] : c.files) writeText(dir.Path() / name, text);

  const ProcessOutcome converted = run(dir.Path(), FRAMES2APNG_BINARY, c.arguments);
  EXPECT_EQ(converted.exitStatus, c.exitStatus) << converted.err;
  // With no expected message, anything at all on standard error fails the case, even if the exit
  // status is right.
  if (c.errorHas.empty()) {
    EXPECT_EQ(converted.err, "");
  } else {
    EXPECT_NE(converted.err.find(c.errorHas), std::string::npos) << converted.err;
  }
  for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(dir.Path() / path)) << path;
  // An output that was there before a failure stays as it was.
  for (const auto& [name, text] : c.files) {
    // An .apng among the case's own files stands for an output from an earlier run. In
    // OutputKeptOnFailure the file bad.apng must still hold "kept" after the conversion has
    // failed.
    if (name.ends_with(".apng") && c.exitStatus != 0) {
      const std::vector<uint8_t> now = ReadWholeFile(dir.Path() / name);
      EXPECT_EQ(std::string(now.begin(), now.end()), text) << name;
    }
  }
  // Nothing but the named outputs: no temporary file stays behind.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.Path())) {
    // A leading dot is what this check takes for the mark of a temporary file; the recursive walk
    // covers output folders such as out too.
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }

  for (const ExpectedOutput& output : c.outputs) {
    SCOPED_TRACE(output.path);
    // The tool gets the source and its entries in play order, so it can compare frame i of the
    // output with entry i.
    std::vector<std::string> argv{python, FRAMES_TOOL, "check", output.path, output.source};
    argv.insert(argv.end(), output.frames.begin(), output.frames.end());
    const ProcessOutcome read = RunProcess(argv, ProcessOptions{.workingDir = dir.Path()});
    ASSERT_EQ(read.exitStatus, 0) << read.err;
    // Indexing the map with a missing key yields an empty string, so a value the tool did not
    // print shows up as a failed comparison.
    std::map<std::string, std::string> found = keyValues(read.out);
    EXPECT_EQ(found["n_frames"], std::to_string(output.frames.size()));
    EXPECT_EQ(found["loop"], output.loop);
    EXPECT_EQ(found["durations"], output.durations);
    // The value "none" leaves out the second reading; Pillow's durations have been checked by
    // then.
    if (found["ffprobe"] != "none") {
      EXPECT_EQ(found["ffprobe"], output.durations);
    }
    expectSourcePixels(found["diffs"], output.frames);
  }
}

// Runs with an output to read back, and failures that need a setup of their own. A frame without a
// delay is expected to last 100 ms, so the list 5, none, 65535 gives "5,100,65535". An output
// takes its input's name with .apng, and "frames/" gives frames.apng. SeveralInputsOneFailing
// lists the bad archive first: the run must end with status 1 and still write the good one.
const Case cases[] = {
    {.name = "OwnListDeflated",
     .inputs = {ownList},
     .arguments = {"own.zip"},
     .outputs = {{"own.apng", "own.zip", {"000001.jpg", "000000.png"}, "60,70000"}}},
    {.name = "DelaysFileOverOwnList",
     .inputs = {ownList},
     .files = {{"list.json", R"([{"file": "000000.png", "delay": 5}, {"file": "000001.jpg"},
                                 {"file": "000000.png", "delay": 65535}])"}},
     .arguments = {"--delays", "list.json", "-o", "picked.apng", "own.zip"},
     .outputs =
         {{"picked.apng", "own.zip", {"000000.png", "000001.jpg", "000000.png"}, "5,100,65535"}}},
    {.name = "EveryFrameStoredWithDelayAndLoop",
     .inputs = {{"s.zip", "stored", fourFrames}},
     .arguments = {"--delay", "40", "--loop", "3", "s.zip"},
     .outputs = {{"s.apng", "s.zip", {"a.png", "b.png", "c.png", "d.jpg"}, "40,40,40,40", "3"}}},
    {.name = "DataDescriptors",
     .inputs = {{"d.zip", "descriptor", fourFrames}},
     .arguments = {"-j", "3", "d.zip"},
     .outputs = {{"d.apng", "d.zip", {"a.png", "b.png", "c.png", "d.jpg"}, "100,100,100,100"}}},
    {.name = "Zip64",
     .inputs = {{"z.zip", "zip64", {"a.png:grey16", "b.png:grey"}}},
     .arguments = {"--depth", "16", "z.zip"},
     .outputs = {{"z.apng", "z.zip", {"a.png", "b.png"}, "100,100"}}},
    {.name = "FolderInNameOrder",
     .inputs = {{"frames", "folder", {"2.png:rgb", "1.jpeg:jpeg", "notes.txt=not a frame"}}},
     .arguments = {"--delay=250", "frames/"},
     .outputs = {{"frames.apng", "frames", {"1.jpeg", "2.png"}, "250,250"}}},
    {.name = "SeveralInputsOneFailing",
     .inputs = {{"good.zip", "stored", {"a.png:rgb", "b.png:grey"}},
                {"bad.zip", "stored", {"a.png=not a picture"}}},
     .files = {{"list.txt", "bad.zip\ngood.zip\n"}},
     .arguments = {"-o", "out", "--from", "list.txt"},
     .exitStatus = 1,
     .errorHas = "frames2apng: bad.zip: a.png: image: unknown format\n",
     .outputs = {{"out/good.apng", "good.zip", {"a.png", "b.png"}, "100,100"}},
     .absent = {"out/bad.apng"}},
    {.name = "OutputKeptOnFailure",
     .inputs = {{"bad.zip", "stored", {"a.png:rgb", "cut:b.png"}}},
     .files = {{"bad.apng", "kept"}},
     .arguments = {"bad.zip"},
     .exitStatus = 1,
     .errorHas = "frames2apng: bad.zip: b.png: apng: invalid format: not enough pixel data\n"},
    {.name = "ListNamesMissingEntry",
     .inputs = {{"a.zip", "stored", {"a.png:rgb"}}},
     .files = {{"list.json", R"({"frames": [{"file": "a.png"}, {"file": "z.png"}]})"}},
     .arguments = {"--delays", "list.json", "a.zip"},
     .exitStatus = 1,
     .errorHas = "frames2apng: a.zip: z.png: no such entry\n",
     .absent = {"a.apng"}},
    {.name = "UnreadableList",
     .arguments = {"--delays", "missing.json", "a.zip"},
     .exitStatus = 1,
     .errorHas = "open missing.json: no such file or directory"},
};

// Rows hold only the list and the message; listCases adds the rest. InexactDelay rests on APNG
// storing a delay as a fraction of two 16-bit numbers: 65537/1000 s cannot be reduced and its
// numerator exceeds 65535, whereas the 70000 ms used above is simply 70/1 s. TooManyFrames is one
// past the limit of 100000.
const Case badLists[] = {
    {.name = "NegativeDelay",
     .files = {{"l.json", R"([{"file": "a.png", "delay": -1}])"}},
     .errorHas = "l.json: frame 1: the delay is not a non-negative integer\n"},
    {.name = "FractionalDelay",
     .files = {{"l.json", R"([{"file": "a.png", "delay": 1.5}])"}},
     .errorHas = "l.json: frame 1: the delay is not a non-negative integer\n"},
    {.name = "HugeDelay",
     .files = {{"l.json", R"([{"file": "a.png", "delay": 123456789012345678901234567890}])"}},
     .errorHas = "l.json: frame 1: the delay is not a non-negative integer\n"},
    {.name = "InexactDelay",
     .files = {{"l.json", R"([{"file": "a.png", "delay": 65537}])"}},
     .errorHas = "a.png: a delay of 65537 ms cannot be written exactly"},
    {.name = "DelayAString",
     .files = {{"l.json", R"([{"file": "a.png", "delay": "60"}])"}},
     .errorHas = "l.json: frame 1: the delay is not a non-negative integer\n"},
    {.name = "NoFile",
     .files = {{"l.json", R"([{"delay": 60}])"}},
     .errorHas = "l.json: frame 1: no file\n"},
    {.name = "NotJson", .files = {{"l.json", "[{"}}, .errorHas = "l.json: not JSON"},
    {.name = "NestedDeep",
     .files = {{"l.json", nested(100000)}},
     .errorHas = "l.json: nested deeper than 16\n"},
    {.name = "MillionsOfFrames",
     .files = {{"l.json", manyFrames(2000000)}},
     .errorHas = "l.json: more than 100000 frames\n"},
    {.name = "TooManyFrames",
     .files = {{"l.json", manyFrames(100001)}},
     .errorHas = "l.json: more than 100000 frames\n"},
};

// Rows hold the archive and the message; archiveCases adds the rest. Where a second entry is at
// fault, the first is a sound a.png, so the message must name the right entry. NotAnArchive fixes
// only the start of the message, up to the input's name.
const Case badArchives[] = {
    {.name = "Bomb",
     .inputs = {{"x.zip", "deflated", {"a.png:rgb", "bomb:b.png"}}},
     .errorHas = "frames2apng: x.zip: b.png: inflates past its declared size of 100 bytes\n"},
    {.name = "ClimbingName",
     .inputs = {{"x.zip", "stored", {"a.png:rgb", "name:../b.png"}}},
     .errorHas = "frames2apng: x.zip: ../b.png: unsafe entry name\n"},
    {.name = "AbsoluteName",
     .inputs = {{"x.zip", "stored", {"a.png:rgb", "name:/tmp/b.png"}}},
     .errorHas = "frames2apng: x.zip: /tmp/b.png: unsafe entry name\n"},
    {.name = "OwnListDeclaresMoreFrames",
     .inputs = {{"x.zip",
                 "stored",
                 {"a.png:rgb",
                  R"(animation.json={"frames": [{"file": "a.png"}, {"file": "b.png"}]})"}}},
     .errorHas = "frames2apng: x.zip: b.png: no such entry\n"},
    {.name = "OwnListNestedDeep",
     .inputs = {{"x.zip", "deflated", {"a.png:rgb", "animation.json=" + nested(5000)}}},
     .errorHas = "frames2apng: x.zip: animation.json: nested deeper than 16\n"},
    {.name = "NotAnArchive",
     .files = {{"x.zip", "PK\x03\x04 but nothing else"}},
     .errorHas = "frames2apng: x.zip: "},
};

// Rows hold only the middle of the message; usageCases wraps it. No row creates a.zip, so the
// complaint about the option has to come without the archive being there. HugeLoop passes 2 to the
// power of 32, one more than 32 bits can hold.
const Case usageErrors[] = {
    {.name = "UnknownOption",
     .arguments = {"--fast", "a.zip"},
     .errorHas = "unknown option '--fast'"},
    {.name = "BadDepth",
     .arguments = {"--depth", "12", "a.zip"},
     .errorHas = "bad value '12' for --depth"},
    {.name = "BadLevel", .arguments = {"-O4", "a.zip"}, .errorHas = "bad value '4' for -O"},
    {.name = "NoThreads", .arguments = {"-j", "0", "a.zip"}, .errorHas = "bad value '0' for -j"},
    {.name = "BadDelay",
     .arguments = {"--delay", "-5", "a.zip"},
     .errorHas = "bad value '-5' for --delay"},
    {.name = "HugeLoop",
     .arguments = {"--loop=4294967296", "a.zip"},
     .errorHas = "bad value '4294967296' for --loop"},
    {.name = "MissingValue", .arguments = {"a.zip", "-o"}, .errorHas = "option '-o' needs a value"},
    {.name = "NoInput", .arguments = {"-q"}, .errorHas = "no INPUT"},
};

// Copies each row and gives it a one-frame archive, the --delays arguments and status 1. As the
// archive itself is good, the list alone decides the outcome, and a.apng must not appear.
template <size_t count>
std::vector<Case> listCases(const Case (&table)[count]) {
  std::vector<Case> out;
  for (Case c : table) {
    c.inputs = {{"a.zip", "stored", {"a.png:rgb"}}};
    c.arguments = {"--delays", "l.json", "a.zip"};
    c.exitStatus = 1;
    c.absent = {"a.apng"};
    out.push_back(c);
  }
  return out;
}

// Adds the shared arguments and status 1 to a copy of each row. The path "../b.png" is looked up
// from the temporary folder, so it finds an entry that was written one level above it.
template <size_t count>
std::vector<Case> archiveCases(const Case (&table)[count]) {
  std::vector<Case> out;
  for (Case c : table) {
    c.arguments = {"x.zip"};
    c.exitStatus = 1;
    c.absent = {"x.apng", "b.png", "../b.png"};
    out.push_back(c);
  }
  return out;
}

// Turns "no INPUT" into the whole text "frames2apng: no INPUT" with the hint line after it, and
// expects status 2. The rows in the table stay as they are, because the loop works on copies.
template <size_t count>
std::vector<Case> usageCases(const Case (&table)[count]) {
  std::vector<Case> out;
  for (Case c : table) {
    c.exitStatus = 2;
    c.errorHas =
        "frames2apng: " + c.errorHas + "\nTry 'frames2apng --help' for more information.\n";
    out.push_back(c);
  }
  return out;
}

// GoogleTest accepts only letters, digits and underscores here, and names must differ within one
// table.
std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// The first argument starts the full test name, which a filter can use:
// Inputs/Frames2Apng.ConvertsOrRefusesAsExpected/OwnListDeflated.
INSTANTIATE_TEST_SUITE_P(Inputs, Frames2Apng, testing::ValuesIn(cases), caseName);
INSTANTIATE_TEST_SUITE_P(BadLists, Frames2Apng, testing::ValuesIn(listCases(badLists)), caseName);
INSTANTIATE_TEST_SUITE_P(BadArchives, Frames2Apng, testing::ValuesIn(archiveCases(badArchives)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Usage, Frames2Apng, testing::ValuesIn(usageCases(usageErrors)), caseName);

// Chromium's ImageDecoder plays every frame for its own delay (in microseconds),
// repeats the plays after the first, and shows the source frame's pixels.
TEST(Frames2ApngChromium, ImageDecoderGivesEveryFramesDelayAndPixels) {
  if (!haveTools()) GTEST_SKIP() << "python3 with PIL (python3-pil) or zip not found; skipping";
  const std::optional<fs::path> chromium = zip2apng::test_support::FindOnPath("chromium");
  if (!chromium) GTEST_SKIP() << "chromium not found on PATH (Debian: chromium); skipping";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make(dir.Path(), {"in.zip", "stored", fourFrames}));
  // The list's order differs from the name order and the delays all differ, so frames or delays
  // that were swapped cannot pass.
  writeText(dir.Path() / "list.json",
            R"([{"file": "b.png", "delay": 40}, {"file": "d.jpg", "delay": 60},
                {"file": "a.png", "delay": 250}, {"file": "c.png", "delay": 1000}])");
  const std::vector<std::string> played = {"b.png", "d.jpg", "a.png", "c.png"};
  const ProcessOutcome converted =
      run(dir.Path(), FRAMES2APNG_BINARY,
          {"--delays", "list.json", "--loop", "3", "-o", "out.apng", "in.zip"});
  ASSERT_EQ(converted.exitStatus, 0) << converted.err;

  // Must run before the compare step, which is given the same folder "." and reads what was
  // decoded.
  const ProcessOutcome decoded =
      RunProcess({python, chromiumDecoder.string(), chromium->string(), "out.apng", "."},
                 ProcessOptions{.workingDir = dir.Path()});
  ASSERT_EQ(decoded.exitStatus, 0) << decoded.out << decoded.err;
  std::map<std::string, std::string> found = keyValues(decoded.out);
  EXPECT_EQ(found["frameCount"], "4");
  // Three plays are one first play and two repetitions.
  EXPECT_EQ(found["repetitionCount"], "2");
  EXPECT_EQ(found["durations"], "40000,60000,250000,1000000");

  std::vector<std::string> argv{python, FRAMES_TOOL, "compare", ".", "in.zip"};
  argv.insert(argv.end(), played.begin(), played.end());
  const ProcessOutcome compared = RunProcess(argv, ProcessOptions{.workingDir = dir.Path()});
  ASSERT_EQ(compared.exitStatus, 0) << compared.err;
  expectSourcePixels(keyValues(compared.out)["diffs"], played);
}

// -O 0 with one-second frames writes zip2apng's own stream, byte for byte, and
// every thread count writes the same bytes.
TEST(Frames2ApngLevel0, SameBytesAsZip2ApngForEveryThreadCount) {
  if (!haveTools()) GTEST_SKIP() << "python3 with PIL (python3-pil) or zip not found; skipping";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(make(dir.Path(), {"png.zip", "stored", fourFrames}));
  fs::copy_file(fs::path(ZIP2APNG_SOURCE_DIR) / "demo/demo.zip", dir.Path() / "demo.zip");
  // Each round replaces zip2apng's input and its out.apng, so the expected bytes are read before
  // the next archive is taken.
  for (const std::string archive : {"demo.zip", "png.zip"}) {
    SCOPED_TRACE(archive);
    fs::copy_file(dir.Path() / archive, zip2apng::test_support::InputArchivePath(dir.Path()),
                  fs::copy_options::overwrite_existing);
    // zip2apng gets no arguments: it finds its archive at the path the copy above has just filled.
    ASSERT_EQ(run(dir.Path(), ZIP2APNG_BINARY, {}).exitStatus, 0);
    const std::vector<uint8_t> expected = ReadWholeFile(dir.Path() / "out.apng");
    // The -j 1 run gives the stream without any parallel work; 2 and 5 must not change a byte of
    // it.
    for (const std::string threads : {"1", "2", "5"}) {
      const ProcessOutcome converted =
          run(dir.Path(), FRAMES2APNG_BINARY,
              {"-O", "0", "--delay", "1000", "-j", threads, "-o", "f.apng", archive});
      ASSERT_EQ(converted.exitStatus, 0) << converted.err;
      EXPECT_EQ(ReadWholeFile(dir.Path() / "f.apng"), expected) << "-j " << threads;
    }
  }
}

}  // namespace
