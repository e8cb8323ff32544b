#include <array>
#include <atomic>

#include "platform/console.h"
#include "platform/console_win32.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {
namespace {

// The codes a pipe gives once its reader has closed: 232 from Windows for an anonymous pipe,
// 109 for a broken one, and 233 from Wine for a Unix pipe with no reader left.
bool is_reader_gone(DWORD code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

OutputError last_output_error() {
  const DWORD code = ::GetLastError();
  return OutputError{is_reader_gone(code), error_text(os_error_from_code(static_cast<int>(code)))};
}

// A console shows UTF-16 whatever its code page; bytes would be read in that code page.
std::optional<OutputError> write_console(HANDLE out, std::string_view text) {
  const NativeString wide = to_native(text);
  const wchar_t* data = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    if (!::WriteConsoleW(out, data, chunk, &written, nullptr)) return last_output_error();
    if (written == 0) return OutputError{false, SHORT_WRITE_TEXT};
    data += written;
    left -= written;
  }
  return std::nullopt;
}

std::optional<OutputError> write_bytes(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), transfer_piece(text.size()), &written, nullptr)) return last_output_error();
    if (written == 0) return OutputError{false, SHORT_WRITE_TEXT};
    text.remove_prefix(written);
  }
  return std::nullopt;
}

std::optional<OutputError> write_all(DWORD which, std::string_view text) {
  const HANDLE out = ::GetStdHandle(which);
  // A process started without the stream (detached, or by a scheduler that gave it none) has
  // nowhere to write by design; that is not a failed write.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) return write_console(out, text);
  return write_bytes(out, text);
}

}  // namespace

std::optional<OutputError> write_stdout(std::string_view text) { return write_all(STD_OUTPUT_HANDLE, text); }
std::optional<OutputError> write_stderr(std::string_view text) { return write_all(STD_ERROR_HANDLE, text); }

bool stdout_is_console() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode);
}

namespace {

constexpr std::size_t MAX_HOOKS = 4;
std::array<std::atomic<void (*)()>, MAX_HOOKS> interrupt_hooks{};
std::atomic<std::size_t> hook_count{0};

// The events after which the default handler ends the process. Closing the console window,
// logging off and shutting down end it as surely as Ctrl-C does (the system allows a handler a few
// seconds for them), so unfinished outputs are removed for them too.
bool ends_process(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return true;
    default: return false;
  }
}

}  // namespace

// Runs on a thread of its own that the system starts for the event. FALSE passes the event on
// to the default handler, which ends the process as it would have without us.
BOOL WINAPI on_console_event(DWORD event) {
  if (ends_process(event)) {
    const std::size_t count = hook_count.load();
    for (std::size_t i = 0; i < count; ++i) interrupt_hooks[i].load()();
  }
  return FALSE;
}

void call_before_interrupt(void (*before_exit)()) {
  const std::size_t slot = hook_count.load();
  if (slot == MAX_HOOKS) return;
  interrupt_hooks[slot].store(before_exit);
  hook_count.store(slot + 1);
  if (slot == 0) ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void write_stderr_at_interrupt(std::string_view text) { static_cast<void>(write_stderr(text)); }

bool stderr_is_console() {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != nullptr && err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode);
}

bool stderr_console_in_foreground() { return true; }

std::optional<unsigned> stderr_console_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return std::nullopt;
  // The visible window, not the buffer, which is often far wider than what a person sees.
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return static_cast<unsigned>(width);
}

}  // namespace zds
