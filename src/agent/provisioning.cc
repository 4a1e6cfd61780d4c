/*
 * Wraps POSIX descriptor calls for provisioning. A directory is opened once without following
 * links, its entries are opened relative to that descriptor with openat, and writes, owner changes
 * and mode changes then go through the returned descriptors. OpenedPath owns each descriptor and
 * carries a display path, made from the directory's path and the entry name, for error texts. A
 * failed system call is reported through PathError with its errno.
 */
#include "src/agent/provisioning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "src/support/file_system.h"

namespace kestrelon::agent {

using support::PathError;
using support::Result;
using support::Status;

namespace {

// O_NOCTTY keeps an opened terminal device from becoming the controlling terminal, and O_CLOEXEC
// keeps these descriptors out of programs this process executes.
constexpr int kNoFollowOpen = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

std::string ChildPath(const OpenedPath& dir, std::string_view name) {
  std::string path = dir.path();
  path += '/';
  path += name;
  return path;
}

Result<OpenedPath> OpenAt(int dir_fd, const std::string& name, const std::string& path, int flags,
                          mode_t create_mode) {
  int fd;
  // An open interrupted by a signal is retried rather than reported as a failure.
  do {
    fd = ::openat(dir_fd, name.c_str(), flags, create_mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return OpenedPath(fd, path);
}

// -1 keeps the ID (the system's "no change" value); anything else must be
// an ID the system can hold, never the wrapped-around value of a bigger one.
bool ToSystemId(int64_t id, uint32_t* out) {
  constexpr int64_t kNoChange = -1;
  // The largest value is one below the maximum because the maximum itself equals (uint32_t)-1, the
  // no-change value. So 4294967294 is accepted and 4294967295 is rejected.
  constexpr int64_t kLargest = std::numeric_limits<uint32_t>::max() - 1;
  if (id == kNoChange) {
    *out = static_cast<uint32_t>(-1);
    return true;
  }
  if (id < 0 || id > kLargest) return false;
  *out = static_cast<uint32_t>(id);
  return true;
}

}  // namespace

OpenedPath::OpenedPath(OpenedPath&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

OpenedPath& OpenedPath::operator=(OpenedPath&& other) noexcept {
  // The self-move guard keeps the descriptor from being closed and then adopted. Otherwise the
  // current descriptor is closed before the other's is taken over.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

OpenedPath::~OpenedPath() {
  if (fd_ >= 0) ::close(fd_);
}

Status OpenedPath::Close() {
  // fd_ is cleared before closing, so neither the destructor nor a second Close closes the number
  // again. An EINTR from close is not reported.
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return Status::Ok();
}

Result<OpenedPath> OpenDirectoryNoFollow(const std::string& path) {
  return OpenAt(AT_FDCWD, path, path, O_RDONLY | O_DIRECTORY | kNoFollowOpen, 0);
}

Result<OpenedPath> OpenFileForWritingAt(const OpenedPath& dir, std::string_view name, mode_t create_mode,
                                        bool truncate) {
  int flags = O_WRONLY | O_CREAT | kNoFollowOpen | (truncate ? O_TRUNC : 0);
  return OpenAt(dir.fd(), std::string(name), ChildPath(dir, name), flags, create_mode);
}

Result<OpenedPath> OpenExistingAt(const OpenedPath& dir, std::string_view name) {
  return OpenAt(dir.fd(), std::string(name), ChildPath(dir, name), O_RDONLY | kNoFollowOpen, 0);
}

bool EntryExistsAt(const OpenedPath& dir, std::string_view name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a dangling link count as present. Any fstatat failure, not only a
  // missing entry, gives false.
  return ::fstatat(dir.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Status WriteAllTo(const OpenedPath& file, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(file.fd(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("write", file.path(), errno);
    // Write may accept only part of the data; the written prefix is dropped and the loop writes
    // the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status ChangeOwnerOf(const OpenedPath& target, int64_t uid, int64_t gid) {
  uint32_t system_uid = 0;
  uint32_t system_gid = 0;
  // Both IDs are checked before fchown, so nothing changes when either of them is out of range.
  if (!ToSystemId(uid, &system_uid) || !ToSystemId(gid, &system_gid)) {
    return PathError("chown", target.path(), EINVAL);
  }
  if (::fchown(target.fd(), system_uid, system_gid) != 0) return PathError("chown", target.path(), errno);
  return Status::Ok();
}

Status ChangeModeOf(const OpenedPath& target, mode_t mode) {
  if (::fchmod(target.fd(), mode) != 0) return PathError("chmod", target.path(), errno);
  return Status::Ok();
}

}  // namespace kestrelon::agent
