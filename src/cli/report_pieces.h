// Streaming a report file in pieces: the writers build text into one buffer and hand it to the
// sink whenever it has grown past a piece, so that no report is ever held whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zds {

// Receives a report in pieces of about 64 KiB; returns false to stop the writing.
using ReportSink = TextSink;

inline constexpr std::size_t PIECE_BYTES = 64 * 1024;

// The text written so far, handed to the sink whenever it passes PIECE_BYTES.
class Pieces {
 public:
  Pieces(std::string& text, const ReportSink& sink) : text_(text), sink_(sink) { text_.reserve(PIECE_BYTES + 4096); }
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
  const ReportSink& sink_;
  bool ok_ = true;
};

// Everything a piece writer produces, joined into one string (for tests and small reports).
inline std::string joined(const std::function<bool(const ReportSink&)>& write) {
  std::string all;
  write([&all](std::string_view piece) {
    all += piece;
    return true;
  });
  return all;
}

}  // namespace zds
