/*
 * Tests the agent group files under queue/agent-groups in a temporary home. Ids are padded to
 * three characters and checked before use, the directory and new files get their modes through the
 * umask, and existing files are truncated. Links, fifos and directories in a file's place are
 * refused or left as they are. The fixture sets KESTRELON_HOME for each test, because the
 * functions under test find the directory through it.
 */
#include "src/agent/agent_group_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace kestrelon::agent {
namespace {

using testing::PathExists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using support::Result;
using support::Status;

// Names that are empty, contain '/' or NUL, or are exactly "." or ".." are refused; longer dot
// names such as "..." pass.
TEST(SafeAgentFileNameTest, Table) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"001", true},          {"1234", true},          {"-01", true},  {"...", true},     {"0..", true},
      {"abc", true},          {"", false},             {".", false},   {"..", false},     {"/", false},
      {"a/b", false},         {"../../etc/x", false},  {"x/", false},  {"/etc", false},   {std::string("1\0", 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeAgentFileName(c.name), c.safe) << ::testing::PrintToString(c.name);
}

TEST(SafeAgentFileNameTest, PaddedIdsAreCheckedAfterPadding) {
  // Ids shorter than three characters are zero-padded on the left: "7" becomes "007", and "1234"
  // is left as it is.
  EXPECT_EQ(AgentGroupFileName("7").value(), "007");
  EXPECT_EQ(AgentGroupFileName("1234").value(), "1234");
  // Padding turns the short dot names into ordinary entries.
  EXPECT_EQ(AgentGroupFileName("..").value(), "0..");
  // std::string("\0", 1) keeps the NUL byte, which a plain literal would drop.
  for (std::string id : {std::string("../../etc/x"), std::string("/"), std::string("1/"), std::string("\0", 1)}) {
    Result<std::string> name = AgentGroupFileName(id);
    EXPECT_FALSE(name.ok()) << ::testing::PrintToString(id);
  }
}

// A temporary installation whose home is set for the test's duration.
class AgentGroupFileTest : public ::testing::Test {
 protected:
  // home_ is built before SetUp, so the directory exists when the variable is set;
  // queue/agent-groups itself is not created.
  void SetUp() override {
    ::setenv("KESTRELON_HOME", home_.path().c_str(), 1);
    directory_ = home_.Join("queue/agent-groups");
  }
  void TearDown() override { ::unsetenv("KESTRELON_HOME"); }

  std::string FileOf(const std::string& name) const { return directory_ + "/" + name; }
  // 07777 keeps the setuid, setgid and sticky bits as well, so a stray one would show.
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  TempDir home_;
  std::string directory_;
};

TEST_F(AgentGroupFileTest, DirectoryAndNewFileGetTheirModes) {
  // umask can only be read by setting it, so it is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(EnsureAgentGroupsDirectory().ok());
  // With mask 022, the directory is expected at 0770 & ~022 = 0750 and the file at 0660 & ~022 =
  // 0640.
  EXPECT_EQ(ModeOf(directory_), 0770 & ~mask);
  ASSERT_TRUE(EnsureAgentGroupsDirectory().ok());  // an existing directory is fine

  ASSERT_TRUE(WriteAgentGroupFile("7", "web").ok());
  EXPECT_EQ(ReadFile(FileOf("007")), "web");
  EXPECT_EQ(ModeOf(FileOf("007")), 0660 & ~mask);
}

TEST_F(AgentGroupFileTest, ExistingFileIsTruncatedAndKeepsItsMode) {
  testing::MakeDirs(directory_);
  // The old content is longer than "db", so any leftover bytes would show without truncation.
  WriteFile(FileOf("012"), "a-much-longer-group-name");
  ASSERT_EQ(::chmod(FileOf("012").c_str(), 0600), 0);
  ASSERT_TRUE(WriteAgentGroupFile("12", "db").ok());
  EXPECT_EQ(ReadFile(FileOf("012")), "db");
  // chmod to 0600 differs from any 0660 & ~mask, so a file that was made again would show in its
  // mode.
  EXPECT_EQ(ModeOf(FileOf("012")), 0600u);
}

// With no directory, the write fails rather than making one.
TEST_F(AgentGroupFileTest, WriteNeverCreatesTheDirectory) {
  Status written = WriteAgentGroupFile("7", "web");
  EXPECT_FALSE(written.ok());
  EXPECT_FALSE(PathExists(directory_));
}

TEST_F(AgentGroupFileTest, UnsafeIdsTouchNothingOutsideTheDirectory) {
  testing::MakeDirs(directory_);
  // The victim file lies one level above the directory, where "../victim" would reach.
  WriteFile(home_.Join("queue/victim"), "keep");
  for (std::string id : {std::string("../victim"), std::string("../../x"), std::string("/")}) {
    EXPECT_FALSE(WriteAgentGroupFile(id, "web").ok()) << id;
    EXPECT_FALSE(RemoveAgentGroupFile(id).ok()) << id;
  }
  EXPECT_EQ(ReadFile(home_.Join("queue/victim")), "keep");
  EXPECT_FALSE(PathExists(home_.Join("x")));
}

TEST_F(AgentGroupFileTest, PlantedLinkIsNeitherFollowedNorItsTargetRemoved) {
  testing::MakeDirs(directory_);
  std::string target = home_.Join("target");
  WriteFile(target, "untouched");
  // The link at 005 points outside the directory, at target.
  ASSERT_EQ(::symlink(target.c_str(), FileOf("005").c_str()), 0);

  EXPECT_FALSE(WriteAgentGroupFile("5", "web").ok());
  EXPECT_EQ(ReadFile(target), "untouched");

  // Removing the id unlinks the link itself and leaves its target alone.
  ASSERT_TRUE(RemoveAgentGroupFile("5").ok());
  EXPECT_FALSE(PathExists(FileOf("005")));
  EXPECT_EQ(ReadFile(target), "untouched");
}

TEST_F(AgentGroupFileTest, NonRegularFilesAreRefusedWithoutBlocking) {
  testing::MakeDirs(directory_);
  // Opening a fifo for writing with no reader blocks unless the open is non-blocking, so a hang
  // here would stall the test.
  ASSERT_EQ(::mkfifo(FileOf("006").c_str(), 0660), 0);
  EXPECT_FALSE(WriteAgentGroupFile("6", "web").ok());  // no reader: must not hang
  // A directory stands where file 008 would go; both write and remove must refuse it and leave it
  // in place.
  testing::MakeDirs(FileOf("008"));
  EXPECT_FALSE(WriteAgentGroupFile("8", "web").ok());
  EXPECT_FALSE(RemoveAgentGroupFile("8").ok());
  EXPECT_TRUE(PathExists(FileOf("008")));
}

TEST_F(AgentGroupFileTest, RemovingAMissingFileIsNotExist) {
  // A missing directory and a missing file both report IsNotExist.
  Status no_directory = RemoveAgentGroupFile("7");
  ASSERT_FALSE(no_directory.ok());
  EXPECT_TRUE(no_directory.error().IsNotExist());
  testing::MakeDirs(directory_);
  Status no_file = RemoveAgentGroupFile("7");
  ASSERT_FALSE(no_file.ok());
  EXPECT_TRUE(no_file.error().IsNotExist());
  WriteFile(FileOf("007"), "web");
  EXPECT_TRUE(RemoveAgentGroupFile("7").ok());
  EXPECT_FALSE(PathExists(FileOf("007")));
}

}  // namespace
}  // namespace kestrelon::agent
