#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelon::agent {

// The account that owns what group creation provisions.
inline constexpr std::string_view kServiceAccountName = "tarni";
inline constexpr std::string_view kPasswordFilePath = "/etc/passwd";
// The user and group ID used when the account cannot be found anywhere.
inline constexpr int64_t kFallbackAccountId = 1000;

// Numeric user and group ID, signed: the password file may hold any text.
struct AccountIds {
  int64_t uid = kFallbackAccountId;
  int64_t gid = kFallbackAccountId;
  bool operator==(const AccountIds&) const = default;
};

// An ID field read as a decimal integer: an optional sign and at least one
// digit, nothing else, within the signed 64-bit range. Anything else is 0.
int64_t ParseAccountId(std::string_view text);

// Looks the account up in the system's user database (getpwnam_r).
// Returns nothing when it is not there or the lookup fails.
std::optional<AccountIds> LookUpAccountInUserDatabase(std::string_view name);

// Scans a password file for the first line that begins with "<name>:" and
// has at least four ":"-separated fields; the third is the user ID and the
// fourth the group ID. Lines end at a line feed, a carriage return before
// it is dropped, the last line needs none, and a line that begins with the
// name but has fewer fields is passed over. When no line supplies the IDs,
// the file cannot be opened or read, is not a regular file, or holds a
// line of 64 KiB or more, both IDs are kFallbackAccountId. The file is
// closed before this returns, on every path.
AccountIds AccountIdsFromPasswordFile(const std::string& path, std::string_view name);

using AccountLookup = std::function<std::optional<AccountIds>(std::string_view name)>;

// The service account's IDs: the user database first (the password file is
// then not opened), then the password file at passwd_path. The lookup and
// the path are seams for tests; production uses the defaults.
AccountIds ResolveServiceAccount(const AccountLookup& lookup = LookUpAccountInUserDatabase,
                                 const std::string& passwd_path = std::string(kPasswordFilePath));

}  // namespace kestrelon::agent
