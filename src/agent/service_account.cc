#include "src/agent/service_account.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace kestrelon::agent {

namespace {

// A line and its line feed must fit into this many bytes.
constexpr size_t kLineBound = 64 * 1024;
constexpr size_t kMaxLookupBuffer = 1 << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Closes the descriptor when the scan ends, whichever way it ends.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

// The IDs of a line that names the account and has at least four fields.
std::optional<AccountIds> IdsFromLine(std::string_view line, std::string_view name) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') {
    return std::nullopt;
  }
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 4) return std::nullopt;
  return AccountIds{ParseAccountId(fields[2]), ParseAccountId(fields[3])};
}

// Reads the file line by line until a line supplies the IDs. Nothing when
// the file ends first, a read fails or a line outgrows the bound.
std::optional<AccountIds> ScanPasswordLines(int fd, std::string_view name) {
  std::string line;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        if (std::optional<AccountIds> ids = IdsFromLine(line, name)) return ids;
        line.clear();
        continue;
      }
      if (line.size() + 1 >= kLineBound) return std::nullopt;
      line += buffer[i];
    }
  }
  if (line.empty()) return std::nullopt;
  return IdsFromLine(line, name);
}

}  // namespace

int64_t ParseAccountId(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) return 0;
  // from_chars takes a leading minus but no plus sign.
  std::string_view number = text.front() == '-' ? text : digits;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

std::optional<AccountIds> LookUpAccountInUserDatabase(std::string_view name) {
  std::string account(name);
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 16384;
  for (;;) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < kMaxLookupBuffer) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return AccountIds{static_cast<int64_t>(found->pw_uid), static_cast<int64_t>(found->pw_gid)};
  }
}

AccountIds AccountIdsFromPasswordFile(const std::string& path, std::string_view name) {
  // Non-blocking open so that a FIFO at the path cannot stall the tool;
  // only a regular file is read, so a device cannot feed it forever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return AccountIds{};
  FileCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return AccountIds{};
  return ScanPasswordLines(fd, name).value_or(AccountIds{});
}

AccountIds ResolveServiceAccount(const AccountLookup& lookup, const std::string& passwd_path) {
  if (std::optional<AccountIds> ids = lookup(kServiceAccountName)) return *ids;
  return AccountIdsFromPasswordFile(passwd_path, kServiceAccountName);
}

}  // namespace kestrelon::agent
