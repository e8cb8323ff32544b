#include <gtest/gtest.h>

#include <atomic>

#include "platform/console.h"
#include "platform/console_win32.h"

namespace zds {
namespace {

std::atomic<int> hook_calls{0};

void count_call() { ++hook_calls; }

// Every event after which the system ends the process runs the hooks first (they remove the
// run's unfinished outputs), and hands the event on to the default handler, which ends it.
TEST(ConsoleEvents, EveryEventThatEndsTheProcessRunsTheHooksFirst) {
  call_before_interrupt(count_call);
  const DWORD ending[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};
  for (const DWORD event : ending) {
    const int before = hook_calls.load();
    EXPECT_EQ(on_console_event(event), FALSE) << event;
    EXPECT_EQ(hook_calls.load(), before + 1) << event;
  }
  // An event the system does not end the process for leaves everything as it is.
  const int before = hook_calls.load();
  EXPECT_EQ(on_console_event(3), FALSE);
  EXPECT_EQ(hook_calls.load(), before);
}

}  // namespace
}  // namespace zds
