// The process entry of the desktop program.
#include "lib.h"

namespace {

int process_main(int argc, char** argv) { vantir::program_entry(argc, argv); }

}  // namespace

int main(int argc, char** argv) { return process_main(argc, argv); }
