#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace zds {
namespace {

// A parent may hand us a descriptor in non-blocking mode; a full pipe then answers EAGAIN,
// which means "later", not "never". Returns false when even waiting fails.
bool wait_until_writable(int fd) {
  pollfd waiting{fd, POLLOUT, 0};
  while (::poll(&waiting, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// SIGPIPE keeps its default action, so a closed pipe normally ends the process as it ends any
// other Unix tool in a pipeline; EPIPE arrives only when our parent chose to ignore the signal.
std::optional<OutputError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return OutputError{false, SHORT_WRITE_TEXT};
    const int code = errno;
    if (code == EINTR) continue;
    if ((code == EAGAIN || code == EWOULDBLOCK) && wait_until_writable(fd)) continue;
    return OutputError{code == EPIPE, error_text(os_error_from_code(code))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<OutputError> write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }
std::optional<OutputError> write_stderr(std::string_view text) { return write_all(STDERR_FILENO, text); }

bool stderr_is_console() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<unsigned> stderr_console_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace zds
