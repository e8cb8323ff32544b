#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

// The functions to call, filled before the handler is installed and only ever added to.
constexpr std::size_t MAX_HOOKS = 4;
std::array<std::atomic<void (*)()>, MAX_HOOKS> interrupt_hooks{};
std::atomic<std::size_t> hook_count{0};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

// The signals that end a run from outside: Ctrl-C, kill's default, the terminal going away, Ctrl-\.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void on_interrupt(int signal_number) {
  const int saved = errno;
  const std::size_t count = hook_count.load();
  for (std::size_t i = 0; i < count; ++i) interrupt_hooks[i].load()();
  // The default action again, and the signal again: the parent sees a death by that signal, as
  // from any other program (a core for Ctrl-\ where cores are on), and a shell loop around us
  // stops.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  errno = saved;
}

}  // namespace

void call_before_interrupt(void (*before_exit)()) {
  const std::size_t slot = hook_count.load();
  if (slot == MAX_HOOKS) return;
  interrupt_hooks[slot].store(before_exit);
  hook_count.store(slot + 1);
  if (slot > 0) return;  // installed with the first
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  ::sigemptyset(&action.sa_mask);
  // One ending at a time: a second signal waits until the first has done its work.
  for (const int signal_number : ENDING_SIGNALS) ::sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : ENDING_SIGNALS) {
    struct sigaction previous {};
    // A signal ignored by whoever started us (nohup, a background job of a plain sh) stays ignored.
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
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

bool stderr_console_in_foreground() {
  // A terminal that is not our controlling one (ENOTTY) has no foreground for us to miss.
  const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  return foreground < 0 || foreground == ::getpgrp();
}

std::optional<unsigned> stderr_console_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace zds
