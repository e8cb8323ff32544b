// The program's two output streams. Text is UTF-8; a Windows console gets it as UTF-16 so that
// every name shows whatever the console's code page, while pipes and files get the bytes.
//
// A write can fail (a full disk behind `> file`, a closed descriptor), and a run that lost its
// output must not end as a success, so every write answers whether all of it arrived.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zds {

// Why a write to standard output or standard error did not complete.
struct OutputError {
  // The reading end of a pipe has gone (`| head -1`): nobody wants the rest, which is an
  // ordinary way for a pipeline to end rather than a fault worth a message.
  bool reader_gone = false;
  // The system's error text, or SHORT_WRITE_TEXT when a write made no progress.
  std::string text;
};

// Writes all of `text` to standard output; the error of the write that failed otherwise.
[[nodiscard]] std::optional<OutputError> write_stdout(std::string_view text);

// Writes all of `text` to standard error; the error of the write that failed otherwise.
[[nodiscard]] std::optional<OutputError> write_stderr(std::string_view text);

// Whether standard error is an interactive console (a terminal), where a person watches it,
// rather than a file, a pipe or nothing.
bool stderr_is_console();

// Whether standard output is an interactive console (a terminal, a Windows console), where a
// person reads it, rather than a file, a pipe or nothing.
bool stdout_is_console();

// Calls `before_exit` when the program is interrupted or told to end (Linux: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT; Windows: the console's Ctrl-C, Ctrl-Break, close, logoff and shutdown
// events), then lets the signal or event end the process as it would have. Each call adds one
// function (at most four in all), called in the order added. On Linux `before_exit` runs in a signal handler: it may
// only make async-signal-safe calls, such as write_stderr_at_interrupt.
void call_before_interrupt(void (*before_exit)());

// Writes `text` to standard error with nothing but the system's write call; errors are ignored.
void write_stderr_at_interrupt(std::string_view text);

// Whether this process may draw on the console behind standard error now: false only when that
// console is its controlling terminal and another process group is in its foreground (a
// background job). Always true on Windows, whose consoles have no such jobs.
bool stderr_console_in_foreground();

// The width in columns of the console behind standard error; nothing when it is no console or
// does not say.
std::optional<unsigned> stderr_console_width();

}  // namespace zds
