/*
 * Passes the command line to RunServer and returns its exit status.
 */
#include "server/System.h"

int main(int argc, char** argv) { return RunServer(argc, argv); }
