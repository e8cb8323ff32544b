// Text handed on in pieces: a report of millions of lines is never held whole. A writer produces
// its text into a TextSink, which a file, standard output, a progress counter or a test string
// stands behind; Pieces gathers the writer's small appends into pieces of about 64 KiB.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zds {

// Receives one piece of text; returns false to stop the writer there.
using TextSink = std::function<bool(std::string_view)>;
// Writes a whole text into the sink it is given; false when the sink stopped it.
using PieceWriter = std::function<bool(const TextSink& sink)>;

inline constexpr std::size_t PIECE_BYTES = 64 * 1024;

// The text written so far, handed to the sink whenever it passes PIECE_BYTES.
class Pieces {
 public:
  Pieces(std::string& text, const TextSink& sink) : text_(text), sink_(sink) { text_.reserve(PIECE_BYTES + 4096); }
  // False once the sink has refused a piece: the writer stops there.
  bool pass() {
    if (text_.size() >= PIECE_BYTES) hand_over();
    return ok_;
  }
  bool finish() {
    hand_over();
    return ok_;
  }

 private:
  void hand_over() {
    if (ok_) ok_ = sink_(text_);
    text_.clear();
  }
  std::string& text_;
  const TextSink& sink_;
  bool ok_ = true;
};

}  // namespace zds
