/*
 * Readies the standard streams and writes to them; with SIGPIPE ignored, a closed pipe comes back
 * as a write error instead of ending the process.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace orv::platform {

void init_console() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Without this, a file opened later could take the free number and receive console output.
      const int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (nul >= 0 && nul != fd) {
        ::dup2(nul, fd);
        ::close(nul);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

bool write_stream(Stream stream, std::string_view bytes, std::string& error) {
  if (const std::error_code ec = write_all(stream == Stream::Out ? 1 : 2, bytes.data(), bytes.size())) {
    error = ec.message();
    return false;
  }
  return true;
}

}  // namespace orv::platform
