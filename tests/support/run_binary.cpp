#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/shared_data.h"

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zip2apng-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteWholeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

RunOutcome RunZip2Apng(const std::filesystem::path& workingDir, StdoutMode stdoutMode,
                       const std::vector<std::string>& arguments) {
  TempDir captures;
  const std::string outPath = (captures.path() / "stdout").string();
  const std::string errPath = (captures.path() / "stderr").string();
  int pipeFds[2] = {-1, -1};
  if (stdoutMode == StdoutMode::PipeWithoutReader) {
    if (::pipe(pipeFds) != 0) std::abort();
    ::close(pipeFds[0]);  // the reader is gone before the child starts
  }

  std::vector<std::string> argvStrings = {ZIP2APNG_BINARY};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (::chdir(workingDir.c_str()) != 0) ::_exit(127);
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, STDERR_FILENO);
    switch (stdoutMode) {
      case StdoutMode::Capture:
        ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        break;
      case StdoutMode::Closed:
        ::close(STDOUT_FILENO);
        break;
      case StdoutMode::DevFull:
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        break;
      case StdoutMode::PipeWithoutReader:
        ::dup2(pipeFds[1], STDOUT_FILENO);
        break;
    }
    int nullIn = ::open("/dev/null", O_RDONLY);
    ::dup2(nullIn, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (stdoutMode == StdoutMode::PipeWithoutReader) ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  RunOutcome outcome;
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  auto slurp = [](const std::string& path) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
  };
  outcome.out = slurp(outPath);
  outcome.err = slurp(errPath);
  return outcome;
}

}  // namespace test_support
