/*
 * Program entry point; all of its work happens in nimbrel::run.
 */
#include "app/start.hpp"

int main(int argc, char** argv) { nimbrel::run(argc, argv); }
