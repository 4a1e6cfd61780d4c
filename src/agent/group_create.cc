// Group creation: the row first, then the group's directory, its agent.conf,
// the agent-groups directory and the group file, all handed to the service
// account. Nothing is undone after a failure; the error names the step.
#include <string>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/installation.h"
#include "src/agent/operations.h"
#include "src/agent/provisioning.h"
#include "src/agent/service_account.h"
#include "src/agent/statements.h"
#include "src/support/file_system.h"
#include "src/support/format.h"
#include "src/support/group_name.h"
#include "src/support/log.h"
#include "src/support/output.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::Result;
using support::Status;

namespace {

constexpr mode_t kDirectoryMode = 0770;
constexpr mode_t kFileMode = 0660;
constexpr std::string_view kAgentConfName = "agent.conf";

// A warning that does not stop the creation: one line on standard output.
void Warn(const std::string& line) {
  support::Stdout().Write(line);
  support::Stdout().Flush();
}

Status SendInsert(APIClient& client, std::string_view group) {
  Result<std::string> data = client.doRequest(statements::InsertGroup(group));
  if (!data.ok()) return support::Wrap("API error: ", data.error());
  // The daemon acknowledges an insert with "ok" or "ok []".
  if (data.value() != "ok" && data.value() != "[]") {
    return Error(Format("API error: unexpected response: %s", data.value()));
  }
  return Status::Ok();
}

// Creates the directory with its missing parents and opens it, refusing a
// symbolic link in its place. what names the directory in the error.
Result<OpenedPath> MakeAndOpenDirectory(const std::string& path, std::string_view what) {
  std::string prefix = Format("failed to create %s: ", what);
  support::LogDebug("Creating %s: %s", what, path);
  if (Status made = support::MakeDirectories(path, kDirectoryMode); !made.ok()) {
    return support::Wrap(prefix, made.error());
  }
  Result<OpenedPath> opened = OpenDirectoryNoFollow(path);
  if (!opened.ok()) return support::Wrap(prefix, opened.error());
  return opened;
}

Status WriteAgentConf(const OpenedPath& group_dir, std::string_view content) {
  Result<OpenedPath> file = OpenFileForWritingAt(group_dir, kAgentConfName, kFileMode, /*truncate=*/true);
  if (!file.ok()) return file.error();
  if (Status written = WriteAllTo(file.value(), content); !written.ok()) return written;
  return file.value().Close();
}

// agent.conf becomes a copy of the template; either failure is a warning.
void CopyTemplate(const OpenedPath& group_dir) {
  std::string template_path = TemplatePath();
  support::LogDebug("Copying template %s into %s", template_path, group_dir.path());
  Result<std::string> content = support::ReadWholeFile(template_path);
  if (!content.ok()) {
    Warn(Format("Warning: failed to read template file %s: %v\n", template_path, content.error()));
    return;
  }
  if (Status written = WriteAgentConf(group_dir, content.value()); !written.ok()) {
    std::string conf_path = JoinPath({group_dir.path(), kAgentConfName});
    Warn(Format("Warning: failed to write agent.conf file %s: %v\n", conf_path, written.error()));
  }
}

// Owner and group to the service account, then the mode, each failure
// reported with what names the target.
Status HandOver(const OpenedPath& target, const AccountIds& ids, mode_t mode, std::string_view what) {
  support::LogDebug("Setting owner %d:%d and mode %s on %s", ids.uid,
                    ids.gid, mode == kDirectoryMode ? "0770" : "0660", target.path());
  if (Status owned = ChangeOwnerOf(target, ids.uid, ids.gid); !owned.ok()) {
    return support::Wrap(Format("failed to set ownership for %s: ", what), owned.error());
  }
  if (Status moded = ChangeModeOf(target, mode); !moded.ok()) {
    return support::Wrap(Format("failed to set permissions for %s: ", what), moded.error());
  }
  return Status::Ok();
}

// An agent.conf that is there (written now or left over) is handed over;
// when there is none, nothing is done.
Status HandOverAgentConf(const OpenedPath& group_dir, const AccountIds& ids) {
  if (!EntryExistsAt(group_dir, kAgentConfName)) return Status::Ok();
  Result<OpenedPath> file = OpenExistingAt(group_dir, kAgentConfName);
  if (!file.ok()) return support::Wrap("failed to set ownership for agent.conf: ", file.error());
  return HandOver(file.value(), ids, kFileMode, "agent.conf");
}

// The empty group file. An existing file keeps its content: the name may
// be an agent's padded ID, whose per-agent file holds its current group.
Status ProvisionGroupFile(const OpenedPath& agent_groups, std::string_view group, const AccountIds& ids) {
  Result<OpenedPath> file = OpenFileForWritingAt(agent_groups, group, kFileMode, /*truncate=*/false);
  if (!file.ok()) return support::Wrap("failed to create group file: ", file.error());
  return HandOver(file.value(), ids, kFileMode, "group file");
}

Status ProvisionOnDisk(std::string_view group) {
  Result<OpenedPath> group_dir = MakeAndOpenDirectory(GroupDirectory(group), "group directory");
  if (!group_dir.ok()) return group_dir.error();
  CopyTemplate(group_dir.value());
  AccountIds ids = ResolveServiceAccount();
  if (Status s = HandOver(group_dir.value(), ids, kDirectoryMode, "group directory"); !s.ok()) return s;
  if (Status s = HandOverAgentConf(group_dir.value(), ids); !s.ok()) return s;

  Result<OpenedPath> agent_groups = MakeAndOpenDirectory(AgentGroupsDirectory(), "agent-groups directory");
  if (!agent_groups.ok()) return agent_groups.error();
  if (Status s = HandOver(agent_groups.value(), ids, kDirectoryMode, "agent-groups directory"); !s.ok()) return s;
  return ProvisionGroupFile(agent_groups.value(), group, ids);
}

GroupResponse CreatedResponse(std::string_view group) {
  AgentGroup created;
  created.Name = std::string(group);
  GroupResponse response;
  response.TotalAffectedItems = 1;
  response.AffectedItems = std::vector<AgentGroup>{std::move(created)};
  response.FailedItems.emplace();
  return response;
}

}  // namespace

Result<GroupResponse> APIClient::CreateGroup(std::string_view group) {
  // The caller has checked the name; checked again here because the name
  // becomes part of paths, and nothing may reach them unchecked.
  if (Status valid = support::ValidateGroupName(group); !valid.ok()) return valid.error();
  if (Status inserted = SendInsert(*this, group); !inserted.ok()) return inserted.error();
  if (Status provisioned = ProvisionOnDisk(group); !provisioned.ok()) return provisioned.error();
  return CreatedResponse(group);
}

Result<GroupResponse> CreateGroup(std::string_view group) {
  if (Status valid = support::ValidateGroupName(group); !valid.ok()) return valid.error();
  Result<GroupResponse> groups = GetAgentGroups();
  if (!groups.ok()) return groups.error();
  if (groups.value().AffectedItems.has_value()) {
    for (const AgentGroup& existing : *groups.value().AffectedItems) {
      if (existing.Name == group) return support::ErrGroupExists();
    }
  }
  return apiClient().CreateGroup(group);
}

}  // namespace kestrelon::agent
