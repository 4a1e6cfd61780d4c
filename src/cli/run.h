#pragma once

namespace kestrelon::cli {

// Everything the kestrelon-groups binary does. Never returns normally: every
// path ends the process with its exit status.
int RunGroupsTool(int argc, char** argv);

}  // namespace kestrelon::cli
