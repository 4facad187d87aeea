// Runs the built zip2apng binary in a directory and collects what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

enum class StdoutMode { Capture, Closed, DevFull, PipeWithoutReader };

struct RunOutcome {
  int exitStatus = -1;  // -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
};

RunOutcome RunZip2Apng(const std::filesystem::path& workingDir,
                       StdoutMode stdoutMode = StdoutMode::Capture,
                       const std::vector<std::string>& arguments = {});

// A fresh empty directory under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace test_support
