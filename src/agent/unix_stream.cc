/*
 * Wraps a blocking Unix stream socket. Connect builds the address, opens and connects a descriptor
 * and hands it to a UnixStream, which owns it until Close, destruction or a move. WriteAll and
 * ReadExact loop until every byte is moved and retry after EINTR. Their errors read "<op> unix
 * <path>: <reason>", built with SystemReason.
 */
#include "src/agent/unix_stream.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "src/support/format.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::Result;
using support::Status;

std::string SystemReason(int error_number) {
  std::string reason = std::strerror(error_number);
  // Only the first character is lowered: "No such file or directory" becomes "no such file or
  // directory".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Result<UnixStream> UnixStream::Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating NUL, so a path as long as the array is refused
  // before any socket is opened.
  if (path.size() >= sizeof(address.sun_path)) {
    return Error(Format("dial unix %s: %s", path, SystemReason(ENAMETOOLONG)));
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(Format("dial unix %s: %s", path, SystemReason(errno)));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // errno is saved first because close may overwrite it.
    int saved = errno;
    ::close(fd);
    return Error(Format("dial unix %s: %s", path, SystemReason(saved)));
  }
  return UnixStream(fd, path);
}

UnixStream::UnixStream(UnixStream&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), write_calls_(other.write_calls_) {
  // The source is left at -1, so its destructor does nothing and the descriptor is closed only
  // once.
  other.fd_ = -1;
}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken; the self check keeps a
    // self-move from closing the stream's own descriptor.
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    write_calls_ = other.write_calls_;
    other.fd_ = -1;
  }
  return *this;
}

UnixStream::~UnixStream() { Close(); }

void UnixStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status UnixStream::WriteAll(std::string_view data) {
  ++write_calls_;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. send may take
    // fewer bytes than offered, so only what it took is dropped from data.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(Format("write unix %s: %s", path_, SystemReason(errno)));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status UnixStream::ReadExact(char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd_, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(Format("read unix %s: %s", path_, SystemReason(errno)));
    // A stream that ends before any byte of this call is a plain "EOF"; one that ends after some
    // bytes is "unexpected EOF".
    if (n == 0) return Error(done == 0 ? "EOF" : "unexpected EOF");
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace kestrelon::agent
