#pragma once

namespace kestrelon::dbd {

// Everything the kestrelon-dbd binary does; returns its exit status.
int RunDaemon(int argc, char** argv);

}  // namespace kestrelon::dbd
