#include <poll.h>
#include <signal.h>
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

bool stdout_is_console() { return ::isatty(STDOUT_FILENO) == 1; }

namespace {

void (*interrupt_hook)() = nullptr;

extern "C" void on_interrupt(int signal_number) {
  const int saved = errno;
  if (interrupt_hook != nullptr) interrupt_hook();
  // The default action again, and the signal again: the parent sees a death by SIGINT, as from
  // any other program, and a shell loop around us stops.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  errno = saved;
}

}  // namespace

void call_before_interrupt(void (*before_exit)()) {
  interrupt_hook = before_exit;
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  ::sigemptyset(&action.sa_mask);
  struct sigaction previous{};
  // A signal ignored by whoever started us (nohup, a background job of a plain sh) stays ignored.
  if (::sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  ::sigaction(SIGINT, &action, nullptr);
}

void write_stderr_at_interrupt(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool stderr_is_console() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<unsigned> stderr_console_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace zds
