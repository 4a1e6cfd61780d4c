/*
 * Thin wrappers over POSIX file calls that turn each failure into an Error through PathError: the
 * operation, the path and the strerror text, with ENOENT marked kNotExist. Reads and writes loop
 * until every byte has moved, retrying on EINTR. Removing a tree works relative to open directory
 * descriptors, using fstatat and unlinkat without following symbolic links, and keeps the first
 * failure while still trying every child.
 */
#include "src/support/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "src/support/format.h"

namespace kestrelon::support {

Error PathError(std::string_view op, const std::string& path, int error_number) {
  std::string reason = std::strerror(error_number);
  // Lowers the first letter of the strerror text so it reads mid-sentence after the colon; an
  // empty reason is left as it is.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string text = Format("%s %s: %s", op, path, reason);
  return Error(std::move(text), error_number == ENOENT ? ErrorKind::kNotExist : ErrorKind::kGeneral);
}

Status StatPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  return Status::Ok();
}

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat st {};
  // An existing path ends the recursion: a directory is success, and anything else fails with
  // ENOTDIR even though stat itself succeeded.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return PathError("mkdir", path, ENOTDIR);
  }
  // Parents are made first by recursing on the part before the last slash; for "/a/b" that is
  // "/a", whose slash sits at position 0 and so stops the recursion.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status parent = MakeDirectories(path.substr(0, slash), mode); !parent.ok()) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // errno is saved before the extra stat, which could overwrite it.
    int saved = errno;
    // Lost a race with another creator: a directory is what we wanted.
    if (saved == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return PathError("mkdir", path, saved);
  }
  return Status::Ok();
}

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return PathError("open", path, errno);
  std::vector<std::string> names;
  // readdir returns nullptr both at the end and on failure; errno, cleared before each call, is
  // the only way to tell the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may itself set errno.
  int saved = errno;
  ::closedir(dir);
  if (saved != 0) return PathError("readdirent", path, saved);
  // readdir gives no set order, so sorting makes the result stable.
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; the loop ends only when read returns 0.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return PathError("read", path, saved);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Status WriteWholeFile(const std::string& path, std::string_view data, mode_t create_mode) {
  // O_TRUNC empties an existing file, and create_mode is used only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode);
  if (fd < 0) return PathError("open", path, errno);
  while (!data.empty()) {
    // write may move fewer bytes than asked; the written prefix is dropped and the rest is tried
    // again.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return PathError("write", path, saved);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // close can report a deferred write failure, so its result is checked.
  if (::close(fd) != 0) return PathError("close", path, errno);
  return Status::Ok();
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PathError("remove", path, errno);
  return Status::Ok();
}

namespace {
// parent_fd and name locate the entry; path is used only in messages. RemoveAll starts from
// AT_FDCWD with the whole path as the name.
Status RemoveTreeAt(int parent_fd, const std::string& name, const std::string& path) {
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW, a link to a directory is seen as a link and unlinked, not descended
  // into. An entry that is already gone counts as removed.
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return PathError("unlinkat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return PathError("open", path, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return PathError("open", path, errno);
    }
    // All names are collected before any removal, so deleting entries does not disturb the readdir
    // walk.
    std::vector<std::string> children;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view child(entry->d_name);
      if (child != "." && child != "..") children.emplace_back(child);
    }
    Status result;
    for (const std::string& child : children) {
      // Each child is resolved against this directory's descriptor; only the first failure is
      // kept, but every child is still tried.
      Status removed = RemoveTreeAt(::dirfd(dir), child, path + "/" + child);
      if (!removed.ok() && result.ok()) result = removed;
    }
    ::closedir(dir);
    if (!result.ok()) return result;
    // The directory itself is removed only when all its children went; ENOENT counts as done.
    if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return PathError("unlinkat", path, errno);
    }
    return Status::Ok();
  }
  if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) return PathError("unlinkat", path, errno);
  return Status::Ok();
}
}  // namespace

Status RemoveAll(const std::string& path) { return RemoveTreeAt(AT_FDCWD, path, path); }

Status ChangeOwner(const std::string& path, uid_t uid, gid_t gid) {
  if (::chown(path.c_str(), uid, gid) != 0) return PathError("chown", path, errno);
  return Status::Ok();
}

Status ChangeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errno);
  return Status::Ok();
}

}  // namespace kestrelon::support
