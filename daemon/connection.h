#pragma once

#include <cstdint>

#include "daemon/request_handler.h"

namespace kestrelon::dbd {

// The largest request body the daemon reads. A longer announced length gets
// an error reply and the connection is closed without reading the body.
inline constexpr uint32_t kMaxRequestBody = 16 * 1024 * 1024;

// How long a reply that is under way may still take to go out once the
// daemon stops, when the client does not read it.
inline constexpr int kStopGraceMs = 5000;

// Serves one client on fd: reads request frames one after the other and
// writes exactly one reply frame to each, in order, until the client
// closes, breaks the protocol or the daemon stops. stop_fd becomes readable
// when the daemon stops: waiting for a request ends then, while a request
// already read is executed and its reply written (within kStopGraceMs).
// Takes ownership of fd and closes it. Failures are logged, one line each.
void ServeConnection(int fd, int stop_fd, RequestHandler& handler);

}  // namespace kestrelon::dbd
