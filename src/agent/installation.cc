/*
 * Builds the installation's file paths without touching the file system. HomeDirectory picks the
 * root from the environment, JoinPath glues parts with slashes, and CleanPath normalises the
 * result lexically. The layout helpers combine these three, so every path is recomputed from the
 * environment at each call.
 */
#include "src/agent/installation.h"

#include <cstdlib>
#include <vector>

namespace kestrelon::agent {

std::string HomeDirectory() {
  const char* home = std::getenv("KESTRELON_HOME");
  if (home == nullptr || *home == '\0') return "/var/tarni";
  return home;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t start = 0;
  // The bound is inclusive so that the text after the last slash is still read: find gives npos,
  // end becomes the size, and start then passes the size and ends the loop. For example,
  // "a/./b/../c" keeps "a", drops ".", pops "b" and gives "a/c".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." pops a real element. At the root it vanishes, so "/../x" gives "/x". In a relative
      // path it is kept, so "../x" stays "../x".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // Empty parts are skipped so that no doubled separator appears; JoinPath({"a", "", "b"}) gives
    // "a/b".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return CleanPath(joined);
}

std::string SocketPath() { return JoinPath({HomeDirectory(), "queue/db/wdb"}); }
std::string SharedDirectory() { return JoinPath({HomeDirectory(), "etc/shared"}); }
std::string TemplatePath() { return JoinPath({HomeDirectory(), "etc/shared/agent-template.conf"}); }
std::string GroupDirectory(std::string_view group) { return JoinPath({HomeDirectory(), "etc/shared", group}); }
std::string AgentGroupsDirectory() { return JoinPath({HomeDirectory(), "queue/agent-groups"}); }

std::string PaddedAgentFileName(std::string_view agent_id) {
  std::string name(agent_id);
  if (name.size() < 3) name.insert(0, 3 - name.size(), '0');
  return name;
}

}  // namespace kestrelon::agent
