/*
 * Computes MD5 digests through OpenSSL's EVP interface, of a whole file or of a byte span, as
 * lower-case hex. Each public function gets a ready context from NewMd5Context, feeds it data, and
 * turns the raw digest into text with FinishDigest. A file is read in kReadBlockSize blocks into a
 * per-thread buffer. Owning wrappers free the context and close the descriptor on every early
 * return.
 */
#include "src/support/md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "src/support/file_system.h"

namespace kestrelon::support {
namespace {

// One mebibyte, used both for each read and to size the buffer, so a read never asks for more than
// the buffer holds.
constexpr size_t kReadBlockSize = 1 << 20;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
 public:
  // Takes ownership of fd; a negative value from a failed open is kept and never closed.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Each byte gives two digits, high nibble first: 0xa5 becomes "a5", so MD5's 16 bytes become 32
// characters.
std::string HexDigits(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(static_cast<size_t>(length) * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

DigestContext NewMd5Context() {
  DigestContext context(EVP_MD_CTX_new());
  // A failed allocation and a failed init both leave a null context, so callers test only for
  // null.
  if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
  return context;
}

Result<std::string> FinishDigest(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return Error("md5: digest failed");
  return HexDigits(digest, length);
}

// The per-thread read buffer, allocated on first use and reused afterwards.
char* ReadBuffer() {
  // thread_local gives each thread its own buffer, allocated once and freed at thread exit.
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kReadBlockSize);
  return buffer.get();
}

// Feeds everything that can be read from fd into the digest.
Status DigestDescriptor(int fd, const std::string& path, EVP_MD_CTX* context) {
  char* buffer = ReadBuffer();
  for (;;) {
    // A short read is fine: whatever arrives is digested, and the loop reads on until read returns
    // 0 at end of file.
    ssize_t count = ::read(fd, buffer, kReadBlockSize);
    if (count < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (count == 0) return Status::Ok();
    if (EVP_DigestUpdate(context, buffer, static_cast<size_t>(count)) != 1) return Error("md5: digest failed");
  }
}

int OpenForReading(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only EINTR is retried; otherwise -1 returns with errno still holding the reason for the
    // caller's PathError.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

Result<std::string> Md5OfFile(const std::string& path) {
  FileDescriptor file(OpenForReading(path));
  if (file.get() < 0) return PathError("open", path, errno);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  DigestContext context = NewMd5Context();
  if (!context) return Error("md5: digest unavailable");
  if (Status read = DigestDescriptor(file.get(), path, context.get()); !read.ok()) return read.error();
  return FinishDigest(context.get());
}

Result<std::string> Md5OfBytes(std::string_view bytes) {
  DigestContext context = NewMd5Context();
  if (!context) return Error("md5: digest unavailable");
  if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return Error("md5: digest failed");
  return FinishDigest(context.get());
}

}  // namespace kestrelon::support
