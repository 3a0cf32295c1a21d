/*
 * Passes the process arguments to the command-line dispatcher and returns its exit code.
 */
#include "cli/Commands.h"

int main(int argc, char** argv)
{
    return korvane::cli::run(argc, argv);
}
