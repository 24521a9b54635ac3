/*
 * Starts the program: automation builds first read their arguments, then run.
 */
#include "lib.hpp"
#include "shell/shell.hpp"

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef NIMBREL_AUTOMATION
    nimbrel::shell::allow_automation_from_args(argc, argv);
#endif
    nimbrel::run();
}
