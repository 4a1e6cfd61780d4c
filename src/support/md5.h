#pragma once

#include <string>
#include <string_view>

#include "src/support/result.h"

namespace kestrelon::support {

// MD5 (RFC 1321) of the whole content of the file at path, following
// symbolic links, as 32 lower-case hexadecimal digits. The file is read in
// large blocks into one buffer kept per thread, so a big file costs its disk
// and digest time and no memory beyond that buffer. Failures read
// "open <path>: <reason>" or "read <path>: <reason>" (a directory gives
// "read <path>: is a directory"); a missing file gives a kNotExist error.
Result<std::string> Md5OfFile(const std::string& path);

// MD5 of the bytes, as 32 lower-case hexadecimal digits. Fails only when
// the crypto library cannot provide the digest.
Result<std::string> Md5OfBytes(std::string_view bytes);

}  // namespace kestrelon::support
