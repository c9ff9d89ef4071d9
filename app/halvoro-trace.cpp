// The terminal program: the window's trace run, reported on standard output,
// in the language the environment asks for.
#include "cli/TraceProgram.h"
#include "platform/language/Catalogues.h"

int main(int argc, char* argv[]) {
  language::UseLanguageOfEnvironment();
  return cli::Main(argc, argv);
}
