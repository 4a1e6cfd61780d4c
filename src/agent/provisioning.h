#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "src/support/result.h"

namespace kestrelon::agent {

// Descriptor-based file operations for provisioning a group as a privileged
// user inside directories that the service account can write to. A
// symbolic link at the final component is never followed, a FIFO never
// blocks an open, and owner and mode are changed on the opened descriptor,
// so a name swapped after the open cannot redirect the change. Errors read
// "<op> <path>: <reason>" with the op open, write, close, chown or chmod.

// An open descriptor with the path used in its error texts; closed when it
// goes away. Movable, not copyable.
class OpenedPath {
 public:
  OpenedPath(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OpenedPath(OpenedPath&& other) noexcept;
  OpenedPath& operator=(OpenedPath&& other) noexcept;
  OpenedPath(const OpenedPath&) = delete;
  OpenedPath& operator=(const OpenedPath&) = delete;
  ~OpenedPath();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes now and reports a failure of the close itself.
  support::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens an existing directory; a symbolic link at the path is refused.
support::Result<OpenedPath> OpenDirectoryNoFollow(const std::string& path);

// Opens name inside dir for writing, creating it with create_mode (umask
// applies) when absent. With truncate an existing file loses its content;
// without it the content stays.
support::Result<OpenedPath> OpenFileForWritingAt(const OpenedPath& dir, std::string_view name, mode_t create_mode,
                                                 bool truncate);

// Opens an existing entry of dir read-only, to change its owner and mode.
support::Result<OpenedPath> OpenExistingAt(const OpenedPath& dir, std::string_view name);

// True when dir holds an entry of that name (a symbolic link counts).
bool EntryExistsAt(const OpenedPath& dir, std::string_view name);

support::Status WriteAllTo(const OpenedPath& file, std::string_view data);

// Changes owner and group of the opened file. An ID of -1 leaves that ID as
// it is (as chown does); an ID outside the system's range fails with
// "chown <path>: invalid argument" rather than being truncated.
support::Status ChangeOwnerOf(const OpenedPath& target, int64_t uid, int64_t gid);
support::Status ChangeModeOf(const OpenedPath& target, mode_t mode);

}  // namespace kestrelon::agent
