/*
 * Hands the command line to the library and returns its result as the exit status.
 */
#include "src/lib/lib.h"

int main(int argc, char** argv) { return lib::run_app(argc, argv); }
