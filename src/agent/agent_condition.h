#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::agent {

// The WHERE clauses of the condition lookup, in the order of the conditions.
// Conditions are separated by ";"; each is field, operator, value:
//   id=v      -> a.id = 'v'        id!=v -> a.id != 'v'
//   group=null -> b.id_group IS NULL   group=v -> g.name = 'v'
// Fields and "null" match exactly after white space around field and value
// is trimmed; anything else (other fields, != on group, no operator, an
// empty condition) adds nothing. Values are escaped for their quotes.
std::vector<std::string> ConditionClauses(std::string_view condition);

// Trims leading and trailing white space: ASCII blanks, tabs and line ends
// and the other Unicode white-space characters (UTF-8 encoded).
std::string_view TrimSpace(std::string_view text);

}  // namespace kestrelon::agent
