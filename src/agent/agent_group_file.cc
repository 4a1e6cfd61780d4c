#include "src/agent/agent_group_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/agent/installation.h"
#include "src/support/file_system.h"
#include "src/support/format.h"

namespace kestrelon::agent {

using support::Error;
using support::PathError;
using support::Result;
using support::Status;

namespace {

constexpr mode_t kDirectoryMode = 0770;
constexpr mode_t kFileMode = 0660;

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the outcome (a late write error shows here).
  int Close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A symbolic link in place of the directory is refused: the service account
// could otherwise point the file step at a directory outside the installation.
Result<int> OpenDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return PathError("open", directory, errno);
  return fd;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return PathError("write", path, errno);
    data.remove_prefix(static_cast<size_t>(written));
  }
  return Status::Ok();
}

// Opens the file for writing without following a link at its name and
// without blocking on a FIFO; only a regular file is accepted, and it is
// truncated only once that is known.
Result<int> OpenRegularForWriting(int directory_fd, const std::string& name, const std::string& path) {
  int fd = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    kFileMode);
  if (fd < 0) return PathError("open", path, errno);
  Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(support::Format("open %s: not a regular file", path));
  if (::ftruncate(fd, 0) != 0) return PathError("truncate", path, errno);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file.Release();
}

}  // namespace

bool IsSafeAgentFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<std::string> AgentGroupFileName(std::string_view agent_id) {
  std::string name = PaddedAgentFileName(agent_id);
  if (!IsSafeAgentFileName(name)) {
    return Error(support::Format("refusing agent group file name %q: it must name an entry of %s", name,
                                 AgentGroupsDirectory()));
  }
  return name;
}

Status EnsureAgentGroupsDirectory() { return support::MakeDirectories(AgentGroupsDirectory(), kDirectoryMode); }

Status WriteAgentGroupFile(std::string_view agent_id, std::string_view group) {
  Result<std::string> name = AgentGroupFileName(agent_id);
  if (!name.ok()) return name.error();
  std::string directory = AgentGroupsDirectory();
  std::string path = directory + "/" + name.value();
  Result<int> directory_fd = OpenDirectory(directory);
  if (!directory_fd.ok()) return directory_fd.error();
  Descriptor dir(directory_fd.value());
  Result<int> file_fd = OpenRegularForWriting(dir.get(), name.value(), path);
  if (!file_fd.ok()) return file_fd.error();
  Descriptor file(file_fd.value());
  if (Status written = WriteAll(file.get(), group, path); !written.ok()) return written;
  if (file.Close() != 0) return PathError("close", path, errno);
  return Status::Ok();
}

Status RemoveAgentGroupFile(std::string_view agent_id) {
  Result<std::string> name = AgentGroupFileName(agent_id);
  if (!name.ok()) return name.error();
  std::string directory = AgentGroupsDirectory();
  Result<int> directory_fd = OpenDirectory(directory);
  if (!directory_fd.ok()) return directory_fd.error();
  Descriptor dir(directory_fd.value());
  // unlinkat removes a symbolic link itself; a directory at the name fails.
  if (::unlinkat(dir.get(), name.value().c_str(), 0) != 0) {
    return PathError("remove", directory + "/" + name.value(), errno);
  }
  return Status::Ok();
}

}  // namespace kestrelon::agent
