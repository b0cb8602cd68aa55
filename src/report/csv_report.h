#pragma once
// The CSV report: every folder of the tree, the root first, then depth-first pre-order.

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "scanner/scan_tree.h"

namespace orv::report {

// Where the CSV goes. write() hands bytes on and answers the error of the underlying device.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::error_code write(std::string_view bytes) = 0;
};

// Writes the CSV of `tree` into `sink` and returns the first error the sink reports; nothing is
// written after an error, so a failed write is never reported as a complete file. Neither
// flushes nor closes the sink. The caller holds the tree's lock.
std::error_code write_csv(const scanner::ScanTree& tree, ByteSink& sink);

// A file written through a buffer of `capacity` bytes with plain writes (EINTR and short
// writes handled).
class BufferedFileSink final : public ByteSink {
 public:
  static constexpr size_t kDefaultCapacity = 8192;
  BufferedFileSink() = default;
  ~BufferedFileSink() override;
  BufferedFileSink(const BufferedFileSink&) = delete;
  BufferedFileSink& operator=(const BufferedFileSink&) = delete;

  // Creates or truncates the file for writing. With `new_only` an existing entry is never
  // touched: the open fails with the "file exists" error instead.
  std::error_code open(const std::string& path, size_t capacity = kDefaultCapacity, bool new_only = false);
  std::error_code write(std::string_view bytes) override;
  std::error_code flush();
  // Flushes what is buffered and closes the file.
  std::error_code close();

 private:
  std::error_code write_all(const char* data, size_t len);
  int fd_ = -1;
  size_t capacity_ = kDefaultCapacity;
  std::string buf_;
};

}  // namespace orv::report
