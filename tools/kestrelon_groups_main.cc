/*
 * Entry point that passes the command line to kestrelon::cli::RunGroupsTool and returns its result
 * as the exit status.
 */
#include "src/cli/run.h"

int main(int argc, char** argv) { return kestrelon::cli::RunGroupsTool(argc, argv); }
