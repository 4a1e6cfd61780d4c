#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/support/result.h"

namespace kestrelon::support {

// File-system operations the installation tree needs. Every error reads
// "<op> <path>: <reason>" (for example "chown /var/tarni/etc/shared/web:
// operation not permitted"); a path that does not exist gives an error of
// kind kNotExist, so callers can tell "missing" apart without the text.

// Status of a path, following a final symbolic link.
Status StatPath(const std::string& path);

// Creates the directory and its missing parents with mode (the umask
// applies to what is created). An existing directory is no failure.
Status MakeDirectories(const std::string& path, mode_t mode);

// Names in the directory, "." and ".." left out, sorted in byte order.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

Result<std::string> ReadWholeFile(const std::string& path);

// Creates the file with create_mode (umask applies) or truncates an existing
// one, which keeps its mode and owner, and writes data.
Status WriteWholeFile(const std::string& path, std::string_view data, mode_t create_mode);

// Removes one file; a missing file gives a kNotExist error.
Status RemoveFile(const std::string& path);

// Removes the path and everything under it; symbolic links are removed,
// never followed. A missing path is no failure.
Status RemoveAll(const std::string& path);

// Owner, group and mode of the path (following a final symbolic link).
Status ChangeOwner(const std::string& path, uid_t uid, gid_t gid);
Status ChangeMode(const std::string& path, mode_t mode);

// "<op> <path>: <reason>" for errno, with kNotExist for ENOENT.
Error PathError(std::string_view op, const std::string& path, int error_number);

}  // namespace kestrelon::support
