#pragma once
// The GUI program's entry: reads the command line, assembles the application on our host and runs
// its event loop until the process ends.
namespace orv {
[[noreturn]] void run(int argc, char** argv);
}
