#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct ProcessOptions {
  // Environment changes on top of the test's own environment; an empty
  // optional removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  // Text fed to standard input, which is then closed. Without it standard
  // input is /dev/null.
  std::optional<std::string> stdin_text;
  // Seconds after which the child is killed (SIGKILL) and the test fails.
  int timeout_seconds = 30;
};

// Runs a binary with the arguments (argv[0] is the binary's path as given)
// and collects standard output, standard error and the exit status.
ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// A binary started in the background, with its standard output and error on
// pipes and its standard input on a pipe that stays open (after
// options.stdin_text, if any) until CloseStdin() or the end of Finish(), so
// that a read of it blocks.
// The child is killed (SIGKILL) and reaped if the object goes away first.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& binary, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Collects output until ready() holds, asking it every 50 ms or so and
  // whenever output arrives. False when the child closes both streams
  // before ready() holds, or timeout_seconds pass.
  bool WaitUntil(const std::function<bool()>& ready, int timeout_seconds = 30);

  // WaitUntil standard output (collected so far) contains text.
  bool WaitForStdout(std::string_view text, int timeout_seconds = 30);

  // Sends a signal to the child.
  void Signal(int signal_number);

  // Closes standard input, so that a read of it sees the end of input.
  void CloseStdin();

  // Collects the rest of the output until the child closes both streams
  // (killing it after timeout_seconds, which fails the test) and returns
  // everything with the exit status. Standard input stays open meanwhile
  // unless CloseStdin() was called: a child still waiting on it is not
  // woken by an end of input.
  ProcessResult Finish(int timeout_seconds = 30);

 private:
  // Reads what is ready within wait_ms; false once both streams are closed.
  bool Pump(int wait_ms);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  ProcessResult result_;
  bool finished_ = false;
};

// The paths of the binaries under test.
std::string GroupsBinary();
std::string DbdBinary();

}  // namespace kestrelon::testing
