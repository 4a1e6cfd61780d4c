// The client's reply frame reader and classifier, end to end through a
// socket: a listener in this process answers each request with the input's
// bytes and closes the connection, and a fresh APIClient sends one request.
// The outcome must match a plain model: fewer than four bytes fail the
// header, a body shorter than its header says fails the body, otherwise
// "err..." becomes the error "Error " + the body from its fifth byte, "ok"
// stays "ok", "ok <rest>" gives <rest>, and anything else comes back whole,
// with the reply padding kept as spare capacity.
//
// An announced length more than 64 bytes past the input is folded into
// that range before it is sent (the byte count the header states is then
// the folded one), because the reader makes its buffer before it reads:
// lengths the machine cannot hold are the subject of a separate test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/fuzz_check.h"
#include "src/agent/api_client.h"
#include "src/agent/frame.h"

namespace {

namespace agent = kestrelon::agent;

constexpr size_t kFoldSlack = 64;

std::mutex g_mutex;
std::string g_reply;
std::string g_home;

bool ReadExactly(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads one request frame, answers with the current reply bytes, closes.
void Serve(int listener) {
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    char header[agent::kFrameHeaderSize];
    if (ReadExactly(fd, header, sizeof header)) {
      std::string request(agent::DecodeFrameHeader(header), '\0');
      if (ReadExactly(fd, request.data(), request.size())) {
        std::string reply;
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          reply = g_reply;
        }
        WriteAll(fd, reply);
      }
    }
    ::close(fd);
  }
}

void RemoveHome() {
  std::string socket_path = g_home + "/queue/db/wdb";
  ::unlink(socket_path.c_str());
  ::rmdir((g_home + "/queue/db").c_str());
  ::rmdir((g_home + "/queue").c_str());
  ::rmdir(g_home.c_str());
}

void StartListener() {
  char home[] = "/tmp/kestrelon-fuzz-XXXXXX";
  FUZZ_CHECK(::mkdtemp(home) != nullptr);
  g_home = home;
  FUZZ_CHECK(::mkdir((g_home + "/queue").c_str(), 0700) == 0);
  FUZZ_CHECK(::mkdir((g_home + "/queue/db").c_str(), 0700) == 0);
  std::string socket_path = g_home + "/queue/db/wdb";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(listener >= 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  FUZZ_CHECK(socket_path.size() < sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  FUZZ_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  FUZZ_CHECK(::listen(listener, 16) == 0);
  ::setenv("KESTRELON_HOME", g_home.c_str(), 1);
  std::atexit(RemoveHome);
  std::thread(Serve, listener).detach();
}

struct Expected {
  bool ok = false;
  std::string text;  // the data, or the error's text or its beginning
  bool prefix_only = false;
};

Expected Model(std::string_view reply) {
  if (reply.size() < agent::kFrameHeaderSize) return {false, "error reading response header: ", true};
  uint32_t length = agent::DecodeFrameHeader(reply.data());
  std::string_view rest = reply.substr(agent::kFrameHeaderSize);
  if (rest.size() < length) return {false, "error reading response body: ", true};
  std::string_view body = rest.substr(0, length);
  if (body.substr(0, 3) == "err") return {false, "Error " + std::string(body.substr(body.size() >= 4 ? 4 : 3))};
  if (body == "ok") return {true, "ok"};
  if (body.substr(0, 3) == "ok ") return {true, std::string(body.substr(3))};
  return {true, std::string(body)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartListener();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  if (reply.size() >= agent::kFrameHeaderSize) {
    uint64_t room = reply.size() - agent::kFrameHeaderSize + kFoldSlack;
    uint32_t length = agent::DecodeFrameHeader(reply.data());
    if (length > room) agent::EncodeFrameHeader(static_cast<uint32_t>(length % (room + 1)), reply.data());
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reply = reply;
  }

  agent::APIClient client = agent::NewAPIClient();
  kestrelon::support::Result<std::string> got = client.doRequest("global sql SELECT 1");
  Expected expected = Model(reply);
  FUZZ_CHECK(got.ok() == expected.ok);
  if (got.ok()) {
    FUZZ_CHECK(got.value() == expected.text);
    FUZZ_CHECK(got.value().capacity() >= got.value().size() + agent::kReplyBodyPadding);
  } else if (expected.prefix_only) {
    FUZZ_CHECK(got.error().text().compare(0, expected.text.size(), expected.text) == 0);
  } else {
    FUZZ_CHECK(got.error().text() == expected.text);
  }
  return 0;
}
