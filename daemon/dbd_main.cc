/*
 * Runs the kestrelon-dbd process. It parses the command line and answers --help or --version;
 * otherwise it resolves the paths, prepares the database, opens the listening socket and runs the
 * server until a stop signal. Each startup failure is logged as one line and ends with
 * kExitFailure, and a refused command line ends with kExitUsage. The server is published in an
 * atomic global so that the signal handler can ask it to stop.
 */
#include "daemon/dbd_main.h"

#include <signal.h>

#include <atomic>
#include <csignal>

#include "daemon/daemon_log.h"
#include "daemon/dbd_options.h"
#include "daemon/listen_socket.h"
#include "daemon/server.h"
#include "daemon/sqlite_store.h"
#include "src/agent/installation.h"
#include "src/support/file_system.h"
#include "src/support/output.h"

namespace kestrelon::dbd {

using support::Error;
using support::Format;
using support::Status;

namespace {

// Set only while Run executes, so a signal before or after that finds no server to stop.
std::atomic<Server*> g_server{nullptr};
volatile std::sig_atomic_t g_stop_signal = 0;

// Records which signal arrived, for the final log line, and asks the running server to stop.
extern "C" void OnStopSignal(int signal_number) {
  g_stop_signal = signal_number;
  if (Server* server = g_server.load()) server->RequestStop();
}

void InstallSignalHandlers() {
  // A closed standard error must not end the daemon; sockets use MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT share one handler, with an empty mask and no flags.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

struct Paths {
  std::string socket;
  std::string db;
};

Paths ResolvePaths(const DbdOptions& options) {
  std::string home = options.home.value_or(agent::HomeDirectory());
  // The socket always lies under home; --db only moves the database file. With home /srv/k, the
  // socket path is /srv/k/queue/db/wdb.
  return {agent::JoinPath({home, "queue/db/wdb"}), options.db.value_or(agent::JoinPath({home, "queue/db/global.db"}))};
}

// Opens the database, creates the missing tables and runs the seed script.
Status PrepareDatabase(const std::string& db_path, const std::optional<std::string>& seed_path) {
  auto connection = SqliteConnection::Open(db_path);
  if (!connection.ok()) return connection.error();
  Status schema = PrepareSchema(connection.value());
  if (!schema.ok()) return Error(Format("cannot create the tables in %s: %s", db_path, schema.error().text()));
  // Without --seed, the database is only given its missing tables.
  if (!seed_path) return Status::Ok();
  auto script = support::ReadWholeFile(*seed_path);
  if (!script.ok()) return Error(Format("cannot read seed script: %s", script.error().text()));
  Status seeded = RunScript(connection.value(), script.value());
  if (!seeded.ok()) return Error(Format("seed script %s failed: %s", *seed_path, seeded.error().text()));
  return Status::Ok();
}

// Everything that must succeed before the daemon listens.
Status Start(const DbdOptions& options, const Paths& paths) {
  // Refuse before touching the database that a running daemon serves.
  if (SomeoneListensOn(paths.socket)) return Error(Format("another daemon is already listening on %s", paths.socket));
  // The database's parent directory is created, with mode 0770, only for the default path; the
  // directory of a --db file must already exist.
  if (!options.db) {
    Status made = support::MakeDirectories(agent::JoinPath({paths.db, ".."}), 0770);
    if (!made.ok()) return made;
  }
  return PrepareDatabase(paths.db, options.seed);
}

int Serve(const DbdOptions& options) {
  const Paths paths = ResolvePaths(options);
  if (Status started = Start(options, paths); !started.ok()) {
    LogLine(started.error().text());
    return kExitFailure;
  }
  auto socket = ListenSocket::Open(paths.socket);
  if (!socket.ok()) {
    LogLine(socket.error().text());
    return kExitFailure;
  }
  auto server = Server::Create(std::move(socket).value(), paths.db);
  if (!server.ok()) {
    LogLine(server.error().text());
    return kExitFailure;
  }
  // Published before the handlers are installed, so a handled stop signal finds the server until
  // Run returns.
  g_server = server.value().get();
  InstallSignalHandlers();
  LogLine("started: listening on %s, database %s", paths.socket, paths.db);
  Status ran = server.value()->Run();
  g_server = nullptr;
  if (!ran.ok()) {
    LogLine("stopped after a failure: %s", ran.error().text());
    return kExitFailure;
  }
  // A clean stop is reported as SIGINT only for that signal; any other recorded value prints
  // SIGTERM.
  LogLine("stopped on %s", g_stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
  return kExitOk;
}

}  // namespace

int RunDaemon(int argc, char** argv) {
  auto options = ParseDbdOptions(argc, argv);
  if (!options.ok()) {
    LogLine("%s (see kestrelon-dbd --help)", options.error().text());
    return kExitUsage;
  }
  // Help wins over version when both are given, and neither starts the daemon.
  if (options.value().help) {
    support::Stdout().Write(DbdHelpText());
    support::Stdout().Flush();
    return kExitOk;
  }
  if (options.value().version) {
    support::Stdout().Write(Format("kestrelon-dbd %s\n", kDbdVersion));
    support::Stdout().Flush();
    return kExitOk;
  }
  return Serve(options.value());
}

}  // namespace kestrelon::dbd
