// The service-account password-file reader against a plain model of the
// rule: the first line that begins with "tarni:" and has at least four
// ":"-separated fields gives the IDs (third and fourth field, decimal with an
// optional sign, 0 when not a number in the signed 64-bit range); a carriage
// return before the line feed is dropped; a line of 64 KiB or more with its
// line feed, or no such line, gives 1000/1000. The file is an in-memory
// file read through its /proc path. So that lines near the bound are
// reachable from short inputs, each byte 0xFF of the input stands for
// 16384 bytes "x".
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/agent/service_account.h"

namespace {

namespace agent = kestrelon::agent;

constexpr size_t kLineBound = 64 * 1024;
constexpr size_t kExpansion = 16384;

std::string Expand(std::string_view input) {
  std::string file;
  for (char c : input) {
    if (static_cast<unsigned char>(c) == 0xFF) {
      file.append(kExpansion, 'x');
    } else {
      file += c;
    }
  }
  return file;
}

int64_t ModelId(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > static_cast<__int128>(std::numeric_limits<int64_t>::max()) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min()) return 0;
  return static_cast<int64_t>(value);
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t colon = line.find(':');
    fields.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    line.remove_prefix(colon + 1);
  }
}

agent::AccountIds Model(std::string_view file) {
  while (!file.empty()) {
    size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (line.size() >= kLineBound) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 6) == "tarni:") {
      std::vector<std::string_view> fields = Fields(line);
      if (fields.size() >= 4) return agent::AccountIds{ModelId(fields[2]), ModelId(fields[3])};
    }
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return agent::AccountIds{};
}

int MemoryFile() {
  int fd = ::memfd_create("passwd", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = MemoryFile();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string file = Expand(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

  agent::AccountIds read = agent::AccountIdsFromPasswordFile(path, agent::kServiceAccountName);
  agent::AccountIds expected = Model(file);
  if (!(read == expected)) {
    std::fprintf(stderr, "read %lld/%lld, expected %lld/%lld\n", static_cast<long long>(read.uid),
                 static_cast<long long>(read.gid), static_cast<long long>(expected.uid),
                 static_cast<long long>(expected.gid));
  }
  FUZZ_CHECK(read == expected);
  FUZZ_CHECK(agent::ParseAccountId(std::string_view(file).substr(0, 40)) == ModelId(std::string_view(file).substr(0, 40)));
  return 0;
}
