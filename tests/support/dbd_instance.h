#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrelon::testing {

// A real kestrelon-dbd on a temporary installation home, started in the
// constructor (which waits until the socket answers) and stopped with
// SIGTERM in the destructor.
class DbdInstance {
 public:
  explicit DbdInstance(const std::string& home);
  ~DbdInstance();
  DbdInstance(const DbdInstance&) = delete;
  DbdInstance& operator=(const DbdInstance&) = delete;

  // Sends "global sql <sql>" on a connection of its own and returns the
  // reply body as the daemon sent it ("ok", "ok [...]", "err ...").
  std::string Exec(const std::string& sql);
  // Runs each statement; a reply that does not begin with "ok" fails the test.
  void Seed(const std::vector<std::string>& statements);

  const std::string& home() const { return home_; }
  pid_t pid() const { return pid_; }

 private:
  std::string home_;
  pid_t pid_ = -1;
};

}  // namespace kestrelon::testing
