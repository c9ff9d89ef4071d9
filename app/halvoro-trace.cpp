// The terminal program: the window's trace run, reported on standard output.
#include "cli/TraceProgram.h"

int main(int argc, char* argv[]) { return cli::Main(argc, argv); }
