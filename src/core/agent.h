#pragma once

#include <string>
#include <string_view>

#include "src/support/result.h"

namespace kestrelon::core {

// The agent as the front end acts on it; it holds nothing. Distinct from the
// agent record of the lookups (kestrelon::agent::Agent).
class Agent {
 public:
  // Takes the agent out of one group after checking that it is in it, and
  // returns the sentence for the user:
  //   "Agent '<id>' is not in group '<group>'" when it is not (nothing changes);
  //   "Agent '<id>' removed from '<group>'" otherwise, followed by
  //   " Agent reassigned to group default." when the agent was listed in
  //   exactly two groups before the removal.
  // Errors, all unchanged: the lookup's own (for example "agent not found: 5"),
  // "Agent '<id>' not found" when the lookup finds no agent, and the removal's.
  // The lookup runs on the process-wide client; the removal on a client of
  // its own, whose connection stays open until the process ends.
  support::Result<std::string> UnsetSingleGroupAgent(std::string_view agent_id, std::string_view group) const;
};

// The value the front end calls UnsetSingleGroupAgent on.
extern const Agent DefaultAgent;

}  // namespace kestrelon::core
