#include "cli/progress_line.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"
#include "report/console_report.h"

namespace zds {
namespace {

constexpr std::uint64_t NS_PER_SECOND = 1'000'000'000;
constexpr std::uint64_t SHOW_AFTER_NS = NS_PER_SECOND / 2;
// A guess of the time left needs some history to be worth reading.
constexpr std::uint64_t GUESS_AFTER_NS = 2 * NS_PER_SECOND;
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr std::size_t COLUMNS_WHEN_UNKNOWN = 80;
// The "^C" a terminal echoes after the line, and the last column.
constexpr std::size_t ECHO_COLUMNS = 2;
constexpr std::size_t COLUMNS_KEPT_FREE = ECHO_COLUMNS + 1;

std::string two_digits(std::uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Elapsed time as a clock shows it: "0:07", "12:34", "1:02:03".
std::string clock_text(std::uint64_t ns) {
  const std::uint64_t seconds = ns / NS_PER_SECOND;
  if (seconds < 3600) return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60);
  return std::to_string(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" + two_digits(seconds % 60);
}

// `done` of `total` as a whole percent, never above 100 (a file may grow while it is read).
std::uint64_t percent(std::uint64_t done, std::uint64_t total) {
  const double share = static_cast<double>(done) / static_cast<double>(total);
  return std::min<std::uint64_t>(100, static_cast<std::uint64_t>(share * 100.0));
}

// A rough time left, from the pace so far: ", about 40 s left", ", about 3 min left". Empty until
// the pace means something.
std::string time_left(std::uint64_t done, std::uint64_t total, std::uint64_t elapsed_ns) {
  if (done == 0 || done >= total || elapsed_ns < GUESS_AFTER_NS) return {};
  const double left_ns = static_cast<double>(elapsed_ns) * static_cast<double>(total - done) / static_cast<double>(done);
  const auto seconds = static_cast<std::uint64_t>(left_ns / static_cast<double>(NS_PER_SECOND)) + 1;
  if (seconds < 60) return ", about " + std::to_string(seconds) + " s left";
  if (seconds < 3600) return ", about " + std::to_string((seconds + 30) / 60) + " min left";
  return ", about " + std::to_string((seconds + 1800) / 3600) + " h left";
}

// "12.0 MB of 40.0 MB, 30%", or "12.0 MB" while the total is unknown.
std::string bytes_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return format_size(done);
  return format_size(done) + " of " + format_size(total) + ", " + std::to_string(percent(done, total)) + "%";
}

std::string full_line(const ProgressReading& r) {
  switch (r.step) {
    case ProgressStep::None: return {};
    case ProgressStep::Walk:
      return "Scanning: " + grouped(r.folders) + " folders, " + grouped(r.files) + " files, " + format_size(r.bytes) +
             ", " + clock_text(r.elapsed_ns);
    case ProgressStep::MftRead: {
      std::string line = "Reading the MFT: " + grouped(r.records);
      if (r.total_records == 0) return line + " records";
      return line + " of " + grouped(r.total_records) + " records, " +
             std::to_string(percent(r.records, r.total_records)) + "%";
    }
    case ProgressStep::Duplicates:
      return std::string("Duplicates, ") + (r.stage == DuplicateStage::Hashing ? "hashing: " : "comparing: ") +
             grouped(r.files) + " files, " + bytes_of(r.bytes, r.total_bytes) +
             time_left(r.bytes, r.total_bytes, r.elapsed_ns);
    case ProgressStep::SnapshotLoad: return "Loading the snapshot: " + bytes_of(r.bytes, r.total_bytes);
    case ProgressStep::Write: return std::string("Writing ") + r.writing + ": " + format_size(r.bytes);
  }
  return {};
}

// The width of the line on the console now (0: none), for an interruption to erase it. A signal
// handler can take no lock and build no string, so it gets a count it can read at any moment.
std::atomic<std::size_t> shown_width{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// A Ctrl-C may come while the drawer writes, its handler on another thread: erasing first and
// dying after the drawer's write would leave the line up. So the drawer marks each write, and
// writes nothing once an interruption began; the handler first says it began, then lets a write
// under way end before it erases. Both orders are sequentially consistent, so one side always
// sees the other. A console that blocks its writes (output paused) gets a tenth of a second.
std::atomic<bool> interrupted{false};
std::atomic<bool> writing_line{false};
static_assert(std::atomic<bool>::is_always_lock_free);
constexpr std::uint64_t WAIT_FOR_WRITE_NS = NS_PER_SECOND / 10;

// Writes `text` to the console unless an interruption began. `width`, the line's width once it
// is written, is published first, so that an erase from then on covers it.
void write_line(const std::string& text, std::size_t width) {
  writing_line.store(true);
  if (!interrupted.load()) {
    shown_width.store(width);
    // A console that cannot be written to has nobody watching it; the run goes on regardless.
    static_cast<void>(write_stderr(text));
  }
  writing_line.store(false);
}

// Ctrl-C, or a signal that ends the run: the line goes, so that the shell's prompt does not land
// in the middle of it. The blanks cover the terminal's "^C" echo after the line too.
void erase_at_interrupt() {
  interrupted.store(true);
  const std::uint64_t give_up = monotonic_nanoseconds() + WAIT_FOR_WRITE_NS;
  while (writing_line.load() && monotonic_nanoseconds() < give_up) {
  }
  static constexpr char BLANKS[] = "                                                                ";
  std::size_t left = shown_width.load();
  if (left == 0) return;
  left += ECHO_COLUMNS;
  write_stderr_at_interrupt("\r");
  while (left > 0) {
    const std::size_t chunk = std::min(left, sizeof BLANKS - 1);
    write_stderr_at_interrupt(std::string_view(BLANKS, chunk));
    left -= chunk;
  }
  write_stderr_at_interrupt("\r");
}

// The drawer: a thread that redraws the line from the counters, and the lock that keeps its
// writes apart from every other output.
class Drawer {
 public:
  Drawer() = default;
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;
  // A run that ends without stopping it still stops the thread here, before the process goes.
  ~Drawer() { end_thread(); }

  void start(const ProgressCounters& progress) {
    const std::lock_guard guard(lock_);
    if (thread_.joinable()) return;
    progress_ = &progress;
    stopping_ = false;
    thread_ = std::thread([this] { redraw_until_stopped(); });
  }

  // Throws, on the caller's thread, what ended the drawer's thread early.
  void stop() {
    end_thread();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  void pause() {
    lock_.lock();
    erase();
  }
  void resume() { lock_.unlock(); }

 private:
  void end_thread() {
    {
      const std::lock_guard guard(lock_);
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    const std::lock_guard guard(lock_);
    erase();
  }

  // An exception must not leave the thread (that ends the process): the line stops being drawn,
  // and stop() throws it on the main thread, as a failure of its own.
  void redraw_until_stopped() {
    try {
      std::unique_lock guard(lock_);
      while (!wake_.wait_for(guard, REDRAW_EVERY, [this] { return stopping_; })) redraw();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // Called with the lock held.
  void redraw() {
    if (!stderr_console_in_foreground()) {
      // A background job (started with &, or Ctrl-Z then bg): the prompt and what the user
      // types are on that row now, so the old line is forgotten rather than erased, and nothing
      // is drawn until the job is in the foreground again.
      drawn_.clear();
      shown_width.store(0);
      return;
    }
    const std::size_t columns = stderr_console_width().value_or(COLUMNS_WHEN_UNKNOWN);
    const std::string line = format_progress_line(read_progress(*progress_, monotonic_nanoseconds()), columns);
    if (line == drawn_) return;
    if (line.empty()) {
      erase();
      return;
    }
    // Blanks cover what is left of a longer line before; no escape sequence is needed, which
    // every console understands.
    std::string text = "\r" + line;
    if (drawn_.size() > line.size()) text.append(drawn_.size() - line.size(), ' ');
    write_line(text, text.size() - 1);  // the blanks count too
    drawn_ = line;
  }

  // Called with the lock held.
  void erase() {
    if (drawn_.empty()) return;
    write_line("\r" + std::string(drawn_.size(), ' ') + "\r", 0);
    drawn_.clear();
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string drawn_;  // the line on the console now; empty when there is none
  const ProgressCounters* progress_ = nullptr;  // what is drawn; set before the thread starts
  std::exception_ptr failure_;  // what ended the thread early; read once it is joined
  std::thread thread_;
};

Drawer& drawer() {
  static Drawer instance;
  return instance;
}

}  // namespace

ProgressReading read_progress(const ProgressCounters& p, std::uint64_t now_ns) {
  static_cast<void>(p.step_number.load(std::memory_order_acquire));
  const std::uint64_t started = p.started_ns.load(std::memory_order_relaxed);
  ProgressReading r;
  r.step = p.step.load(std::memory_order_relaxed);
  r.stage = p.stage.load(std::memory_order_relaxed);
  r.writing = p.writing.load(std::memory_order_relaxed);
  r.elapsed_ns = now_ns > started ? now_ns - started : 0;
  r.folders = p.folders.load(std::memory_order_relaxed);
  r.files = p.files.load(std::memory_order_relaxed);
  r.bytes = p.bytes.load(std::memory_order_relaxed);
  r.total_bytes = p.total_bytes.load(std::memory_order_relaxed);
  r.records = p.records.load(std::memory_order_relaxed);
  r.total_records = p.total_records.load(std::memory_order_relaxed);
  return r;
}

std::string format_progress_line(const ProgressReading& reading, std::size_t columns) {
  if (reading.elapsed_ns < SHOW_AFTER_NS || columns <= COLUMNS_KEPT_FREE) return {};
  std::string line = full_line(reading);
  if (line.size() > columns - COLUMNS_KEPT_FREE) line.resize(columns - COLUMNS_KEPT_FREE);
  return line;
}

void start_progress_line(const ProgressCounters& progress) {
  if (!stderr_is_console()) return;
  call_before_interrupt(erase_at_interrupt);
  drawer().start(progress);
}

void stop_progress_line() { drawer().stop(); }

ProgressLinePause::ProgressLinePause() { drawer().pause(); }
ProgressLinePause::~ProgressLinePause() { drawer().resume(); }

}  // namespace zds
