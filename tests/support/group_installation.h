#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dbd_instance.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {

// The template every test installation starts with: text and a few bytes
// that are not text, so that a copy that is not byte for byte shows.
std::string GroupTemplateContent();

// A temporary installation home holding etc/shared/agent-template.conf,
// optionally with a real kestrelon-dbd serving it.
class GroupInstallation {
 public:
  enum class Daemon { kReal, kNone };
  explicit GroupInstallation(Daemon daemon = Daemon::kReal);

  const std::string& home() const { return dir_.path(); }
  std::string Path(const std::string& relative) const { return dir_.Join(relative); }
  DbdInstance& dbd() { return *dbd_; }

  // Runs kestrelon-groups with KESTRELON_HOME pointing here. Without
  // stdin_text standard input is /dev/null.
  ProcessResult Run(const std::vector<std::string>& args,
                    const std::optional<std::string>& stdin_text = std::nullopt) const;

 private:
  TempDir dir_;
  std::unique_ptr<DbdInstance> dbd_;
};

// What lstat tells about a path.
struct PathFacts {
  bool exists = false;
  bool is_directory = false;
  bool is_regular = false;
  mode_t permissions = 0;  // the 0777 bits
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
};
PathFacts Inspect(const std::string& path);

bool RunningAsRoot();

// Sets the process's file-creation mask for a scope; children inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace kestrelon::testing
