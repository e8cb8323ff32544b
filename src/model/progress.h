// Progress of the step under way, published by the code that does the work (walk, MFT read,
// duplicate search, snapshot load, report writing) and read by the console's progress line.
//
// The workers only add to plain counters with relaxed atomics: nothing on their path takes a
// lock, formats text or asks whether anyone is watching, so a run without a console pays a few
// uncontended additions per folder or per 64 KiB and nothing else. A reader may see one counter
// a moment ahead of another; a progress line does not mind. The counters belong to the run,
// which hands them to each step and to whoever draws them; code given none publishes into a set
// of its own that nobody reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace zds {

enum class ProgressStep : std::uint8_t {
  None,  // nothing worth showing is under way
  Walk,
  MftRead,
  Duplicates,
  SnapshotLoad,
  Write,  // an output file; which one is told by the writer's own name for it (`writing`)
};

enum class DuplicateStage : std::uint8_t { Hashing, Comparing };

// The counters of the current step. Which ones a step uses is told beside each.
struct ProgressCounters {
  std::atomic<ProgressStep> step{ProgressStep::None};
  std::atomic<std::uint32_t> step_number{0};  // grows with every step begun, so a reader sees a new one
  std::atomic<std::uint64_t> started_ns{0};   // monotonic time the step began
  std::atomic<std::uint64_t> folders{0};      // walk: folders found
  std::atomic<std::uint64_t> files{0};        // walk: files found; duplicates: files hashed
  std::atomic<std::uint64_t> bytes{0};        // walk: sizes found; others: bytes hashed, read or written
  std::atomic<std::uint64_t> total_bytes{0};  // duplicates: candidate bytes; snapshot load: file size (0: unknown)
  std::atomic<std::uint64_t> records{0};      // MFT read: records read
  std::atomic<std::uint64_t> total_records{0};  // MFT read: records planned
  std::atomic<DuplicateStage> stage{DuplicateStage::Hashing};
  std::atomic<const char*> writing{""};  // write: what is written, "the snapshot"; a string literal
};


// Adds to a counter of the current step.
inline void add_progress(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// Starts `step` with every counter at zero and its byte total (when the step knows one). A Write
// step names its file with `writing`.
inline void begin_progress_step(ProgressCounters& p, ProgressStep step, std::uint64_t total_bytes = 0,
                                const char* writing = "") {
  for (auto* counter : {&p.folders, &p.files, &p.bytes, &p.records, &p.total_records}) {
    counter->store(0, std::memory_order_relaxed);
  }
  p.total_bytes.store(total_bytes, std::memory_order_relaxed);
  p.stage.store(DuplicateStage::Hashing, std::memory_order_relaxed);
  p.writing.store(writing, std::memory_order_relaxed);
  p.started_ns.store(monotonic_nanoseconds(), std::memory_order_relaxed);
  p.step.store(step, std::memory_order_relaxed);
  // Last, with release: a reader that sees the new number sees the counters reset.
  p.step_number.fetch_add(1, std::memory_order_release);
}

// A step from here to the end of the scope: what follows it shows nothing until another begins.
class ProgressStepScope {
 public:
  ProgressStepScope(ProgressCounters& progress, ProgressStep step, std::uint64_t total_bytes = 0)
      : progress_(progress) {
    begin_progress_step(progress_, step, total_bytes);
  }
  // Writing the file that `writing` names ("the snapshot"): the writer's words, shown as they are.
  ProgressStepScope(ProgressCounters& progress, const char* writing) : progress_(progress) {
    begin_progress_step(progress_, ProgressStep::Write, 0, writing);
  }
  ~ProgressStepScope() { begin_progress_step(progress_, ProgressStep::None); }
  ProgressStepScope(const ProgressStepScope&) = delete;
  ProgressStepScope& operator=(const ProgressStepScope&) = delete;

 private:
  ProgressCounters& progress_;
};

// A text sink that counts the bytes it passes on as bytes of the current step.
template <class Sink>
auto counting_progress_bytes(ProgressCounters& progress, const Sink& sink) {
  return [&progress, &sink](std::string_view piece) {
    add_progress(progress.bytes, piece.size());
    return sink(piece);
  };
}

}  // namespace zds
