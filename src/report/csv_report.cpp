/*
 * Writes a scan tree as CSV, one row for each folder the walk visits, and provides the buffered
 * file the rows can go to. write_csv() builds each row in one reused string and hands it to the
 * sink. With BufferedFileSink the order is open(), writes, then close(), whose result must be
 * checked because the last buffered bytes reach the file only there.
 */
#include "report/csv_report.h"

#include <charconv>

#include "platform/files.h"
#include "platform/utf8.h"
#include "report/report_text.h"
#include "report/tree_walk.h"

namespace orv::report {
namespace {

void append_u64(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_row(std::string& out, std::string_view raw_path, const scanner::TreeNode& n) {
  out.clear();
  if (platform::is_valid_utf8(raw_path)) {
    append_csv_field(out, raw_path);
  } else {
    append_csv_field(out, platform::lossy_utf8(raw_path));
  }
  out.push_back(',');
  append_u64(out, n.size);
  out.push_back(',');
  append_u64(out, n.files);
  out.push_back(',');
  append_u64(out, n.dirs);
  out += n.done ? ",true" : ",false";
  out += n.denied ? ",true" : ",false";
  out += n.timed_out ? ",true\n" : ",false\n";
}

}  // namespace

std::error_code write_csv(const scanner::ScanTree& tree, ByteSink& sink) {
  if (auto ec = sink.write("path,size_bytes,files,dirs,done,denied,timed_out\n")) return ec;
  std::string row;
  row.reserve(256);
  std::error_code err;
  // The root row carries the root's name verbatim, which is also what path_of gives for it.
  walk_tree(tree, [&](scanner::NodeIndex idx, const std::string& path) {
    // The walk itself runs on after a failure; the remaining visits return here, which keeps the
    // first error.
    if (err) return;
    append_row(row, path, tree.nodes[idx]);
    err = sink.write(row);
  });
  return err;
}

BufferedFileSink::~BufferedFileSink() {
  // Closes without flushing, so bytes still buffered are dropped unless close() ran before.
  if (fd_ >= 0) orv::platform::close_file(fd_);
}

std::error_code BufferedFileSink::open(const std::string& path, size_t capacity, bool new_only) {
  if (fd_ >= 0) return std::make_error_code(std::errc::device_or_resource_busy);
  std::error_code ec;
  fd_ = orv::platform::open_for_writing(path, ec, new_only);
  if (fd_ < 0) return ec;
  capacity_ = capacity ? capacity : 1;
  buf_.clear();
  buf_.reserve(capacity_);
  return {};
}

std::error_code BufferedFileSink::write_all(const char* data, size_t len) {
  return orv::platform::write_all(fd_, data, len);
}

std::error_code BufferedFileSink::write(std::string_view bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (buf_.size() + bytes.size() > capacity_) {
    if (auto ec = flush()) return ec;
    // The flush above has already sent the older bytes, so writing a large piece directly keeps
    // the order. With a capacity of 8192 and 8000 bytes buffered, 300 more cause a flush and are
    // then buffered, while 9000 go straight out.
    if (bytes.size() >= capacity_) return write_all(bytes.data(), bytes.size());
  }
  buf_.append(bytes);
  return {};
}

std::error_code BufferedFileSink::flush() {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  std::error_code ec = write_all(buf_.data(), buf_.size());
  // Cleared even when the write failed: part of the bytes may already be in the file, and a second
  // flush would repeat them.
  buf_.clear();
  return ec;
}

std::error_code BufferedFileSink::close() {
  if (fd_ < 0) return {};
  std::error_code ec = flush();
  // The file is closed even after a failed flush, and the flush error, being the earlier one, wins
  // over a close error.
  if (auto closed = orv::platform::close_file(fd_); closed && !ec) ec = closed;
  fd_ = -1;
  return ec;
}

}  // namespace orv::report
