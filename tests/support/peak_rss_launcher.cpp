// Runs a program as its own child and reports the child's peak resident size.
// A process forked from a large one cannot report its own: its peak starts at
// the parent's size at the fork and is kept across exec. Forked from this small
// program instead, the child's peak is the program's.
//
// Usage: peak_rss_launcher REPORT_FD PROGRAM [ARGUMENT...]
// Writes the peak in KiB and a line feed to REPORT_FD, then ends as the child did.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  const int reportFd = std::atoi(argv[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::close(reportFd);
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  ::dprintf(reportFd, "%ld\n", usage.ru_maxrss);
  ::close(reportFd);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
