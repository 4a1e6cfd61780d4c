/*
 * Builds a throwaway installation home that holds a shared agent template and, when asked, a real
 * daemon. Run executes the groups binary with KESTRELON_HOME pointing at that home. Inspect,
 * RunningAsRoot and ScopedUmask help tests check file ownership and modes.
 */
#include "tests/support/group_installation.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrelon::testing {

std::string GroupTemplateContent() {
  static const char kTemplate[] = "<agent_config>\n  <labels>web</labels>\r\n</agent_config>\n\0\xff\x01 tail";
  // The length comes from sizeof minus the terminator, so the embedded '\0' and the bytes after it
  // stay in the content.
  return std::string(kTemplate, sizeof kTemplate - 1);
}

GroupInstallation::GroupInstallation(Daemon daemon) {
  MakeDirs(dir_.Join("etc/shared"));
  WriteFile(dir_.Join("etc/shared/agent-template.conf"), GroupTemplateContent());
  // The daemon starts only after the template exists, so it sees a complete home.
  if (daemon == Daemon::kReal) dbd_ = std::make_unique<DbdInstance>(dir_.path());
}

ProcessResult GroupInstallation::Run(const std::vector<std::string>& args,
                                     const std::optional<std::string>& stdin_text) const {
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = dir_.path();
  options.stdin_text = stdin_text;
  return RunProcess(GroupsBinary(), args, options);
}

PathFacts Inspect(const std::string& path) {
  PathFacts facts;
  struct stat st {};
  // lstat reports a symlink itself, not its target. If the call fails, the facts keep their
  // defaults with exists false.
  if (::lstat(path.c_str(), &st) != 0) return facts;
  facts.exists = true;
  facts.is_directory = S_ISDIR(st.st_mode);
  facts.is_regular = S_ISREG(st.st_mode);
  // Only the permission bits are kept: mode 0104755 gives 0755, dropping the file type and the
  // setuid bit.
  facts.permissions = st.st_mode & 0777;
  facts.uid = st.st_uid;
  facts.gid = st.st_gid;
  facts.size = st.st_size;
  return facts;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// umask returns the previous mask, and the destructor restores it.
ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(previous_); }

}  // namespace kestrelon::testing
