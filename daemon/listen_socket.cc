/*
 * Opens the daemon's listening Unix socket and removes it again on shutdown. Open creates the
 * parent directory, then clears the path, binds with the socket mode set before listen, and
 * finally records the device and inode of the file it bound. The destructor closes the descriptor
 * and unlinks the path only while it still names that same file, so a socket bound later at the
 * same path by another daemon survives. SomeoneListensOn tells a live socket from a stale one by
 * trying to connect to it.
 */
#include "daemon/listen_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "src/agent/unix_stream.h"
#include "src/support/file_system.h"
#include "src/support/format.h"

namespace kestrelon::dbd {

using agent::SystemReason;
using support::Error;
using support::Format;
using support::Result;
using support::Status;

namespace {

constexpr mode_t kDirectoryMode = 0770;
constexpr mode_t kSocketMode = 0660;
constexpr int kBacklog = 128;

// "run/db.sock" gives "run", "/db.sock" gives "/", and a bare "db.sock" gives ".".
std::string ParentDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Clears the way for bind: nothing there, or a stale socket file removed.
Status ClaimPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Error(Format("cannot use socket %s: %s", path, SystemReason(errno)));
  }
  if (!S_ISSOCK(st.st_mode)) return Error(Format("%s exists and is not a socket", path));
  // A socket file nobody answers on counts as left over and is removed; a live one is refused
  // rather than taken over.
  if (SomeoneListensOn(path)) return Error(Format("another daemon is already listening on %s", path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error(Format("cannot remove stale socket %s: %s", path, SystemReason(errno)));
  }
  return Status::Ok();
}

Result<int> BindAndListen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating NUL, so a path as long as sun_path itself is refused.
  if (path.size() >= sizeof(address.sun_path)) return Error(Format("socket path too long: %s", path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(Format("cannot create socket: %s", SystemReason(errno)));
  // Nobody can connect before listen(), so the mode is set in between.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(path.c_str(), kSocketMode) != 0 || ::listen(fd, kBacklog) != 0) {
    // errno is saved first because close may overwrite it.
    int saved = errno;
    ::close(fd);
    return Error(Format("cannot listen on %s: %s", path, SystemReason(saved)));
  }
  return fd;
}

}  // namespace

bool SomeoneListensOn(const std::string& path) { return agent::UnixStream::Connect(path).ok(); }

Result<ListenSocket> ListenSocket::Open(const std::string& path) {
  Status made = support::MakeDirectories(ParentDirectory(path), kDirectoryMode);
  if (!made.ok()) return Error(Format("cannot create socket directory: %s", made.error().text()));
  Status claimed = ClaimPath(path);
  if (!claimed.ok()) return claimed.error();
  Result<int> fd = BindAndListen(path);
  if (!fd.ok()) return fd.error();
  // The device and inode recorded here let the destructor tell its own socket file from a
  // replacement.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return ListenSocket(fd.value(), path, st.st_dev, st.st_ino);
}

// The moved-from object is left with fd -1, so its destructor neither closes nor unlinks anything.
ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_) {}

ListenSocket::~ListenSocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  struct stat st {};
  // lstat examines the path entry itself, so a symlink placed at the path does not match and is
  // left alone.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace kestrelon::dbd
