#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/monotonic.h"
#include "run.h"

int main(int argc, char** argv) {
  orv::platform::init_console();
  const int code = orv::cli::run(orv::platform::command_line_args(argc, argv));
  // Everything is written; leave without running static destructors.
  orv::platform::end_process(code);
}
