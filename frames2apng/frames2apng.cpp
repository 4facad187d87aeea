/*
 * Turns the command line into settings and converts the inputs one after another. ParseCommandLine
 * comes first, and its settings are for Run only when usageError is empty and the request is
 * Convert. Run settles what the inputs share before the first conversion: the names from --from,
 * the frame list of --delays, and whether -o means a file or a folder. From then on a failing
 * input is reported and counted while the rest still run, and one ProgressLine is reused for them
 * all.
 */
#include "frames2apng/frames2apng.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>

#include "base/file.h"

namespace zip2apng::frames2apng {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the processors in this process's affinity mask, which can be fewer than the machine has.
// A failed call or an empty mask gives 1, so the thread count is never 0.
unsigned availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// A decimal number within [low, high], nothing else.
std::optional<uint64_t> numberIn(std::string_view text, uint64_t low, uint64_t high) {
  uint64_t value = 0;
  // from_chars skips no spaces and takes no sign, and it reports overflow as an error. It stops at
  // the first character that is not a digit, so "10x" leaves end short of the text's end and is
  // refused; empty text is an error too.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

void printError(const std::string& text) {
  const std::string line = "frames2apng: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Reads in blocks without asking for the size first, so a path with no known size, such as a pipe,
// works too. The limit is checked after each block, which keeps the excess held in memory below
// one block.
base::Result<std::vector<uint8_t>> readWhole(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, base::FileSystemError("open", path, errno)};
  std::vector<uint8_t> bytes;
  char block[65536];
  // The last, short read sets the stream's fail state though it delivered bytes, so gcount must be
  // checked as well or the tail is lost. A file of 70000 bytes gives 65536, then a failed read
  // with 4464, then one with 0, which ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
    if (bytes.size() > limit) {
      return {{}, base::Error::New(path + ": larger than " + std::to_string(limit >> 20) + " MiB")};
    }
  }
  if (in.bad()) return {{}, base::FileSystemError("read", path, errno)};
  return {std::move(bytes), {}};
}

// The input's base name: a folder's whole, a file's without its extension.
std::string baseName(const std::string& input) {
  // "frames/" has an empty last part, so the loop steps up to "frames" before the name is taken.
  // The root is its own parent, and the has_relative_path test is what ends the loop there.
  fs::path path(input);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  std::error_code error;
  // A folder "take.1" keeps its whole name, while a file "take.1.zip" becomes "take.1". A path
  // that cannot be examined counts as a file, since the error_code form does not throw.
  if (fs::is_directory(path, error)) return path.filename().string();
  return path.stem().string();
}

std::string outputFor(const Frames2Apng& settings, const std::string& input, bool intoFolder) {
  if (!settings.output) return DefaultOutput(input);
  if (intoFolder) return (fs::path(*settings.output) / (baseName(input) + ".apng")).string();
  return *settings.output;
}

// The live progress line on a terminal: input k of n, the frames done and the
// time left for the input, redrawn at most ten times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Clearing drawn_ lets the new input's first report through at once, instead of holding it back
  // for the 100 ms that began with the last input's final drawing.
  void StartInput(size_t index, size_t inputs, const std::string& name) {
    index_ = index;
    inputs_ = inputs;
    name_ = name;
    started_ = Clock::now();
    drawn_ = {};
  }
  void Frames(size_t done, size_t total) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    // The last report skips the rate limit, so a finished input is not left showing an older
    // count.
    if (done != total && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // Assumes the remaining frames take as long on average as those done: 25 of 100 frames after 5
    // s gives 5 * 75 / 25 = 15 s left. Zero frames done would divide by zero, so it shows 0. The
    // subtraction is unsigned and needs done <= total.
    const double left =
        done == 0 ? 0 : elapsed * static_cast<double>(total - done) / static_cast<double>(done);
    char line[512];
    // The carriage return and the erase sequence replace the previous drawing in place. snprintf
    // cuts a very long input name to fit the buffer.
    std::snprintf(line, sizeof line, "\r\033[K[%zu/%zu] %s: %zu/%zu frames, %.0f s left",
                  index_ + 1, inputs_, name_.c_str(), done, total, left);
    std::fputs(line, stderr);
    visible_ = true;
  }
  // Call this before printing anything else to the terminal, or the text lands on the end of the
  // progress line. It writes nothing unless a line is showing, so repeated calls and the
  // destructor's are harmless.
  void Clear() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    visible_ = false;
  }

 private:
  bool shown_;
  bool visible_ = false;
  size_t index_ = 0, inputs_ = 0;
  std::string name_;
  Clock::time_point started_, drawn_;
};

}  // namespace

// "clips/a.zip" gives "clips/a.apng". The trailing slash has to go here as well as in baseName:
// the parent of "frames/" is "frames" itself, which would put the output inside the input folder
// instead of beside it.
std::string DefaultOutput(const std::string& input) {
  fs::path path(input);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  return (path.parent_path() / (baseName(input) + ".apng")).string();
}

const char* const versionText = "frames2apng " ZIP2APNG_VERSION "\n";

const char* const helpText =
    "Usage: frames2apng [OPTION]... INPUT...\n"
    "Converts each INPUT, a ZIP archive or a folder of .jpg, .jpeg and .png frames,\n"
    "into an animated PNG.\n"
    "\n"
    "  -o OUT          the output for one INPUT, or the folder for several\n"
    "                  (default: beside each INPUT, its base name + .apng)\n"
    "  --delays FILE   the frame list: JSON [{\"file\": NAME, \"delay\": MS}, ...],\n"
    "                  or an object with that array under \"frames\"\n"
    "                  (default: the INPUT's own animation.json, else every frame)\n"
    "  --delay MS      delay of frames the list gives none (default 100)\n"
    "  --loop N        plays; 0 loops forever (default 0)\n"
    "  --depth 8|16    bits a sample (default 8); 16 keeps colour JPEG and\n"
    "                  16-bit PNG precision\n"
    "  -O 0-3          effort: 0 writes zip2apng's stream (its colour type and\n"
    "                  depth); 1 is fast, 2 balances size and time, 3 is the\n"
    "                  smallest (default 2)\n"
    "  -j N            threads (default: the processors this process may use)\n"
    "  -q              no progress line\n"
    "  --from FILE     read more INPUTs from FILE, one a line (- for standard input)\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 when every INPUT converted, 1 when any failed, 2 for a usage error.\n";

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  Frames2Apng& settings = line.settings;
  // Set before the loop so that -j can replace it.
  settings.conversion.threads = availableProcessors();
  auto bad = [&line](std::string text) {
    line.usageError = std::move(text);
    return line;
  };
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument count as inputs, and after "--" so does everything else,
    // which lets an input's name begin with a dash.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      settings.inputs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Help and version return at once: arguments after them are not looked at, but an error before
    // them has already been returned.
    if (arg == "--help") {
      line.request = Request::Help;
      return line;
    }
    if (arg == "--version") {
      line.request = Request::Version;
      return line;
    }
    if (arg == "-q") {
      settings.quiet = true;
      continue;
    }
    // The options that take a value, as "-o OUT", "--delay=MS" or "-j4".
    std::string_view name = arg;
    // Stays empty when the value is not part of the argument. "--delay=" still sets it, to an
    // empty string, so the next argument is not taken in its place.
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      if (const size_t equals = arg.find('='); equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
      }
    } else if (arg.size() > 2) {
      // A short option's value is whatever follows its letter: "-j4" splits into "-j" and "4".
      // "-qx" becomes "-q", which is not in the table below, and so is refused as unknown.
      name = arg.substr(0, 2);
      value = arg.substr(2);
    }
    constexpr std::string_view valued[] = {"-o",      "--delays", "--delay", "--loop",
                                           "--depth", "-O",       "-j",      "--from"};
    if (std::find(std::begin(valued), std::end(valued), name) == std::end(valued)) {
      return bad("unknown option '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 == argc) return bad("option '" + std::string(name) + "' needs a value");
      // The next argument is taken whatever it looks like, so "-o -q" names the output "-q".
      // Advancing i keeps the loop from reading it again.
      value = argv[++i];
    }
    auto number = [&](uint64_t low, uint64_t high) { return numberIn(*value, low, high); };
    auto badNumber = [&] {
      return bad("bad value '" + std::string(*value) + "' for " + std::string(name));
    };
    if (name == "-o") {
      settings.output = std::string(*value);
    } else if (name == "--delays") {
      settings.delaysFile = std::string(*value);
    } else if (name == "--from") {
      settings.fromFile = std::string(*value);
    } else if (name == "--delay") {
      const auto ms = number(0, UINT32_MAX);
      if (!ms) return badNumber();
      settings.conversion.delayMs = *ms;
    } else if (name == "--loop") {
      const auto loops = number(0, UINT32_MAX);
      if (!loops) return badNumber();
      settings.conversion.loops = *loops;
    } else if (name == "--depth") {
      const auto depth = number(8, 16);
      // The range alone would let 9 to 15 through.
      if (!depth || (*depth != 8 && *depth != 16)) return badNumber();
      settings.conversion.depth = static_cast<unsigned>(*depth);
    } else if (name == "-O") {
      const auto level = number(0, 3);
      if (!level) return badNumber();
      settings.conversion.level = static_cast<unsigned>(*level);
    } else if (name == "-j") {
      const auto threads = number(1, 1024);
      if (!threads) return badNumber();
      settings.conversion.threads = static_cast<unsigned>(*threads);
    }
  }
  // With --from the names are not known yet, so an empty list is allowed here.
  if (settings.inputs.empty() && !settings.fromFile) return bad("no INPUT");
  return line;
}

int Run(const Frames2Apng& given) {
  // A copy, because the names from --from and the parsed list are added to it.
  Frames2Apng settings = given;
  if (settings.fromFile) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (*settings.fromFile != "-") {
      file.open(*settings.fromFile);
      if (!file) {
        printError(base::FileSystemError("open", *settings.fromFile, errno).Text().data());
        return exitFailed;
      }
      in = &file;
    }
    for (std::string line; std::getline(*in, line);) {
      if (!line.empty()) settings.inputs.push_back(line);
    }
  }
  // The list is read once, before any output is written, and serves all the inputs. A list that
  // cannot be read or parsed ends the run here.
  if (settings.delaysFile) {
    auto [text, readErr] = readWhole(*settings.delaysFile, maxListBytes);
    if (readErr) {
      printError(std::string(readErr.Text()));
      return exitFailed;
    }
    auto [frames, parseErr] = ParseFrameList(text);
    if (parseErr) {
      printError(*settings.delaysFile + ": " + std::string(parseErr.Text()));
      return exitFailed;
    }
    settings.conversion.list = std::move(frames);
  }

  std::error_code error;
  // One input with "-o out" writes the file "out", unless that is already a folder. Two inputs
  // write into "out" as a folder, and --from does so even if it names just one, so the meaning
  // does not depend on the list's length.
  const bool intoFolder = settings.output && (settings.inputs.size() > 1 || settings.fromFile ||
                                              fs::is_directory(*settings.output, error));
  if (intoFolder && !fs::is_directory(*settings.output, error)) {
    fs::create_directories(*settings.output, error);
    if (error) {
      printError(base::FileSystemError("create", *settings.output, error.value()).Text().data());
      return exitFailed;
    }
  }

  // Output sent to a file or a pipe gets no escape sequences.
  ProgressLine progress(!settings.quiet && ::isatty(STDERR_FILENO) == 1);
  size_t converted = 0, failed = 0;
  ConversionSizes sizes;
  for (size_t i = 0; i < settings.inputs.size(); ++i) {
    const std::string& input = settings.inputs[i];
    progress.StartInput(i, settings.inputs.size(), input);
    // Fresh for each input, and added to the totals only on success, so the summary's bytes leave
    // out failed inputs.
    ConversionSizes inputSizes;
    const base::Error err = Convert(
        settings.conversion, input, outputFor(settings, input, intoFolder),
        [&progress](size_t done, size_t total) { progress.Frames(done, total); }, inputSizes);
    // Must come before printError, so that the message starts on an empty line.
    progress.Clear();
    if (err) {
      printError(input + ": " + std::string(err.Text()));
      ++failed;
      continue;
    }
    ++converted;
    sizes.bytesIn += inputSizes.bytesIn;
    sizes.bytesOut += inputSizes.bytesOut;
  }
  if ((settings.inputs.size() > 1 || settings.fromFile) && !settings.quiet) {
    std::printf("frames2apng: %zu converted, %zu failed, %llu bytes in, %llu bytes out\n",
                converted, failed, static_cast<unsigned long long>(sizes.bytesIn),
                static_cast<unsigned long long>(sizes.bytesOut));
  }
  // One failure is enough for exitFailed, however many inputs converted.
  return failed == 0 ? exitConverted : exitFailed;
}

}  // namespace zip2apng::frames2apng
