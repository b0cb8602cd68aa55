#pragma once
// The printers' output buffer: text is appended to `text` and handed to the sink in pieces of
// about 64 KiB, so a report of any size needs no more memory than one piece and one entry.

#include <string>

#include "report.h"

namespace orv::cli {

class Pieces {
 public:
  explicit Pieces(const Sink& sink) : sink_(sink) { text.reserve(kPiece + kPiece / 4); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  std::string text;

  // Hands the text on once it has grown to a piece.
  void step() {
    if (text.size() >= kPiece) flush();
  }
  void flush() {
    if (text.empty()) return;
    sink_(text);
    text.clear();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  const Sink& sink_;
};

}  // namespace orv::cli
