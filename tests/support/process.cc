/*
 * Starts the binaries under test as child processes with their standard streams on pipes and
 * collects output with poll. RunProcess forks, feeds standard input, reads both streams until each
 * reaches end of file or the deadline passes, and then reaps the child. BackgroundProcess keeps
 * the pipe ends as members, so a test can wait for output, send signals and close standard input
 * before Finish collects the rest and reaps the child.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace kestrelon::testing {

// Both macros must be defined when this file is compiled.
std::string GroupsBinary() { return KESTRELON_GROUPS_BIN; }
std::string DbdBinary() { return KESTRELON_DBD_BIN; }

namespace {

// Runs in the child after fork, so only the child's environment changes, and execv passes it on.
void ApplyEnvironment(const ProcessOptions& options) {
  for (const auto& [name, value] : options.env) {
    if (value.has_value()) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// dup2 gives descriptors 0, 1 and 2 without close-on-exec, while the originals, all opened with
// O_CLOEXEC, close at exec. A failed execv exits 127, which the parent reports as status 127.
[[noreturn]] void ExecChild(const std::string& binary, const std::vector<std::string>& args,
                            const ProcessOptions& options, int in_fd, int out_fd, int err_fd) {
  ::dup2(in_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  ApplyEnvironment(options);
  std::vector<char*> argv;
  // argv[0] is the path as given, followed by args and the null pointer that execv needs.
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child reads from in_pipe only when stdin_text is set; otherwise it reads /dev/null.
    ExecChild(binary, args, options, options.stdin_text ? in_pipe[0] : null_fd, out_pipe[1], err_pipe[1]);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  ::close(null_fd);
  // The parent has closed its copies of the write ends above; the read loop sees end of file only
  // once every write end is closed. Closing in_pipe[1] after the write gives the child end of
  // input.
  if (options.stdin_text) {
    // Small inputs only: the pipe buffer holds them without blocking.
    ssize_t ignored = ::write(in_pipe[1], options.stdin_text->data(), options.stdin_text->size());
    (void)ignored;
  }
  ::close(in_pipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // A timeout_seconds of 0 gives a deadline that has already passed, so the child is killed on the
  // first pass.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int open_count = 2;
  bool killed = false;
  while (open_count > 0) {
    // Time left is in whole milliseconds, so less than 1 ms left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // If poll fails, for example with EINTR, the loop retries with the time left worked out again.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A descriptor of -1 marks a closed stream; poll skips negative descriptors and leaves
      // revents at 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      // revents can be POLLHUP without POLLIN; read then returns 0, and that stream counts as
      // closed, as it does on a read error.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Only streams left open by a kill are still open here.
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(killed) << binary << " timed out";
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // For example, exit(3) gives 3, and death by SIGKILL gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

// Set up like RunProcess, but standard input is always the pipe, and its write end stays open in
// in_fd_.
BackgroundProcess::BackgroundProcess(const std::string& binary, const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  pid_ = ::fork();
  if (pid_ == 0) ExecChild(binary, args, options, in_pipe[0], out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(in_pipe[0]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (options.stdin_text) {
    // Small inputs only: the pipe buffer holds them without blocking.
    ssize_t ignored = ::write(in_fd_, options.stdin_text->data(), options.stdin_text->size());
    (void)ignored;
  }
}

// finished_ is set only by Finish, so an unfinished child is killed and reaped here rather than
// left behind.
BackgroundProcess::~BackgroundProcess() {
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) ::close(fd);
  }
  if (!finished_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool BackgroundProcess::Pump(int wait_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // Through owners, a closed stream also clears the member itself, so later Pump calls and the
  // destructor skip it.
  int* owners[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&result_.out, &result_.err};
  // Returns at once, without polling, when both streams are already closed.
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  // A timeout or a poll error counts as still open: the result is true with nothing read.
  if (::poll(fds, 2, wait_ms) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[65536];
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<size_t>(n));
    } else {
      ::close(fds[i].fd);
      *owners[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// ready() is checked before each pump of at most 50 ms. For example, with 120 ms left the waits
// are 50, 50 and then about 20 ms.
bool BackgroundProcess::WaitUntil(const std::function<bool()>& ready, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  constexpr std::chrono::milliseconds kSlice(50);
  while (!ready()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Once both streams close, ready() gets one last check, so output from the final read still
    // counts.
    if (!Pump(static_cast<int>(std::min(left, kSlice).count()))) return ready();
  }
  return true;
}

bool BackgroundProcess::WaitForStdout(std::string_view text, int timeout_seconds) {
  // The lambda holds text by reference; it is called only inside WaitUntil.
  return WaitUntil([&] { return result_.out.find(text) != std::string::npos; }, timeout_seconds);
}

void BackgroundProcess::Signal(int signal_number) { EXPECT_EQ(::kill(pid_, signal_number), 0); }

// Setting -1 makes repeated calls, Finish and the destructor skip the close.
void BackgroundProcess::CloseStdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

ProcessResult BackgroundProcess::Finish(int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    // Each Pump may wait for all the time left, because it returns as soon as any output or end of
    // file arrives.
    if (!Pump(static_cast<int>(left.count()))) break;
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The child is reaped at this point, so the destructor must not kill or wait on the pid again.
  finished_ = true;
  CloseStdin();
  EXPECT_FALSE(killed) << "background process timed out";
  if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.status = 128 + WTERMSIG(status);
  return result_;
}

}  // namespace kestrelon::testing
