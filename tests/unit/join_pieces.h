// Every piece a writer hands to its sink, joined: the whole text a test compares.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_sink.h"

namespace zds {

inline std::string join_pieces(const PieceWriter& write) {
  std::string all;
  write([&all](std::string_view piece) {
    all += piece;
    return true;
  });
  return all;
}

}  // namespace zds
