/*
 * Hands the argument vector to orv::run, which never returns.
 */
#include "lib.h"

int main(int argc, char** argv) { orv::run(argc, argv); }
