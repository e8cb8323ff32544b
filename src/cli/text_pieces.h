// Report text handed to a sink in pieces of about 64 KiB, so that a report of millions of lines
// is never held whole: the writers append to one string and pass it on whenever it is full.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace zds {

inline constexpr std::size_t PIECE_BYTES = 64 * 1024;

// Receives a report in pieces of about 64 KiB; returns false to stop the writing.
using ReportSink = TextSink;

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

// Every piece that `write` produces, joined: the whole text, for tests and small reports.
inline std::string join_pieces(const PieceWriter& write) {
  std::string all;
  write([&all](std::string_view piece) {
    all += piece;
    return true;
  });
  return all;
}

}  // namespace zds
