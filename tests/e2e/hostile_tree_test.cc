// Installation trees in which the service account planted symbolic links
// to things outside the installation: in the shared directory, in a group's
// directory and in the agent-groups directory, in place of those
// directories themselves. Creating, listing and deleting groups and writing
// or deleting per-agent files must leave everything outside exactly as it
// was: content, type, mode, owner and change time of every entry.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/support/format.h"
#include "tests/support/agent_fleet.h"
#include "tests/support/group_installation.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

// What a planted link points at, inside the outside directory.
enum class Target { kFile, kDirectory, kNothing };

// A directory outside the installation holding a file, and a directory with
// files named like the entries the tool writes; "absent" is never created.
class Outside {
 public:
  Outside() {
    WriteFile(dir_.Join("file"), "precious");
    ::chmod(dir_.Join("file").c_str(), 0640);
    MakeDirs(dir_.Join("dir"));
    ::chmod(dir_.Join("dir").c_str(), 0750);
    for (const char* name : {"001", "web", "agent.conf"}) WriteFile(dir_.Join("dir/") + name, "outside");
  }

  std::string PathOf(Target target) const {
    switch (target) {
      case Target::kFile:
        return dir_.Join("file");
      case Target::kDirectory:
        return dir_.Join("dir");
      case Target::kNothing:
        return dir_.Join("absent");
    }
    return {};
  }

  // Every entry under the directory with what lstat tells (change time
  // included, so that even an owner change to the same owner shows) and
  // the content of regular files, one line each, sorted.
  std::string Snapshot() const {
    std::vector<std::string> lines;
    Walk(dir_.path(), "", &lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

 private:
  static void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* lines) {
    std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      lines->push_back(relative + " <lstat failed>");
      return;
    }
    std::string line = support::Format("%s type=%d mode=%d uid=%d gid=%d size=%d ctime=%d.%d mtime=%d.%d", relative,
                                       static_cast<int64_t>(st.st_mode & S_IFMT), static_cast<int64_t>(st.st_mode & 07777),
                                       static_cast<int64_t>(st.st_uid), static_cast<int64_t>(st.st_gid),
                                       static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_ctim.tv_sec),
                                       static_cast<int64_t>(st.st_ctim.tv_nsec), static_cast<int64_t>(st.st_mtim.tv_sec),
                                       static_cast<int64_t>(st.st_mtim.tv_nsec));
    if (S_ISREG(st.st_mode)) line += " content=" + ReadFile(path);
    lines->push_back(line);
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> children;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") children.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& child : children) Walk(root, relative.empty() ? child : relative + "/" + child, lines);
  }

  TempDir dir_;
};

struct Plant {
  const char* at;  // relative to the installation home
  Target target;
};

// Plants the link, making its parent directories first.
void PlantLink(const GroupInstallation& installation, const Outside& outside, const Plant& plant) {
  std::string link = installation.Path(plant.at);
  MakeDirs(link.substr(0, link.find_last_of('/')));
  ASSERT_EQ(::symlink(outside.PathOf(plant.target).c_str(), link.c_str()), 0) << link;
}

std::string Describe(const Plant& plant) {
  const char* names[] = {"file", "directory", "nothing"};
  return support::Format("link %s -> outside %s", plant.at, names[static_cast<int>(plant.target)]);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(HostileTreeTest, GroupCreationNeverReachesOutside) {
  const Plant plants[] = {
      {"etc/shared/web", Target::kDirectory},
      {"etc/shared/web", Target::kNothing},
      {"etc/shared/web/agent.conf", Target::kFile},
      {"etc/shared/web/agent.conf", Target::kNothing},
      {"queue/agent-groups", Target::kDirectory},
      {"queue/agent-groups", Target::kNothing},
      {"queue/agent-groups/web", Target::kFile},
      {"queue/agent-groups/web", Target::kDirectory},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(Describe(plant));
    GroupInstallation installation;
    Outside outside;
    PlantLink(installation, outside, plant);
    const std::string before = outside.Snapshot();

    ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
    // Creation stops at the link with an error naming the step.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err, "");
    EXPECT_EQ(outside.Snapshot(), before);
    EXPECT_TRUE(IsLink(installation.Path(plant.at)));
  }
}

TEST(HostileTreeTest, GroupListingReadsThroughLinksButChangesNothing) {
  GroupInstallation installation;
  installation.dbd().Seed({"INSERT INTO `group` (name) VALUES ('web')"});
  Outside outside;
  PlantLink(installation, outside, {"etc/shared/web/agent.conf", Target::kFile});
  PlantLink(installation, outside, {"etc/shared/web/elsewhere", Target::kDirectory});
  PlantLink(installation, outside, {"etc/shared/web/dangling", Target::kNothing});
  const std::string before = outside.Snapshot();

  ProcessResult result = installation.Run({"-c", "-g", "web"});
  // The linked file is read for its digest (MD5 of "precious").
  EXPECT_NE(result.out.find("23f9d50ecd20ccc464f4ad45a3328948"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(outside.Snapshot(), before);
}

TEST(HostileTreeTest, GroupDeletionRemovesLinksNeverTheirTargets) {
  struct Case {
    std::vector<Plant> plants;
  };
  const Case cases[] = {
      {{{"etc/shared/web", Target::kDirectory}}},
      {{{"etc/shared/web", Target::kFile}}},
      {{{"etc/shared/web/agent.conf", Target::kFile},
        {"etc/shared/web/sub", Target::kDirectory},
        {"etc/shared/web/deeper/more", Target::kDirectory},
        {"etc/shared/web/dangling", Target::kNothing}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.plants.front()));
    GroupInstallation installation;
    installation.dbd().Seed({"INSERT INTO `group` (name) VALUES ('web')"});
    Outside outside;
    for (const Plant& plant : c.plants) PlantLink(installation, outside, plant);
    const std::string before = outside.Snapshot();

    ProcessResult result = installation.Run({"-r", "-g", "web", "-q"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(installation.dbd().Exec("SELECT name FROM `group`"), "ok []");
    EXPECT_FALSE(IsLink(installation.Path("etc/shared/web")));
    EXPECT_FALSE(PathExists(installation.Path("etc/shared/web")));
    EXPECT_EQ(outside.Snapshot(), before);
  }
}

// Assignment writes and removal deletes the per-agent file 001; the file
// step's failures are only logged, so each command still succeeds in the
// database.
TEST(HostileTreeTest, PerAgentFileStepsNeverReachOutside) {
  struct Command {
    std::vector<std::string> args;
    std::vector<std::string> memberships_after;
  };
  const Command commands[] = {
      {{"-a", "-i", "001", "-g", "db", "-q"}, {"db"}},
      {{"-a", "-i", "001", "-g", "db", "-q", "-f"}, {"db"}},
      {{"-r", "-i", "001", "-g", "web", "-q"}, {}},
      {{"-r", "-i", "001", "-q"}, {}},
  };
  const Plant plants[] = {
      {"queue/agent-groups/001", Target::kFile},
      {"queue/agent-groups/001", Target::kDirectory},
      {"queue/agent-groups/001", Target::kNothing},
      {"queue/agent-groups", Target::kDirectory},
      {"queue/agent-groups", Target::kNothing},
  };
  for (const Command& command : commands) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(command.args[0] + " " + command.args[1] + " " + command.args[2] + " " +
                   (command.args.size() > 5 ? command.args[3] + " " + command.args[4] : "") + ", " + Describe(plant));
      GroupInstallation installation;
      SeedFleet(installation.dbd(), {"default", "web", "db"}, {{1, "web", {"web"}}});
      Outside outside;
      PlantLink(installation, outside, plant);
      const std::string before = outside.Snapshot();

      ProcessResult result = installation.Run(command.args);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(MembershipsOf(installation.dbd(), 1), command.memberships_after);
      EXPECT_EQ(outside.Snapshot(), before);
    }
  }
}

}  // namespace
}  // namespace kestrelon::testing
