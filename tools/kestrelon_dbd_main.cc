/*
 * Entry point that passes the command line to kestrelon::dbd::RunDaemon and returns its result as
 * the exit status.
 */
#include "daemon/dbd_main.h"

int main(int argc, char** argv) { return kestrelon::dbd::RunDaemon(argc, argv); }
