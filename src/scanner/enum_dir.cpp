/*
 * Adapts the platform layer's folder listing to DirListing. The options are copied into the
 * platform's limits, the platform fills the result's entries directly, and its one end code
 * becomes at most one flag. The entry points differ in how the folder is reached: by its path, or
 * by names below a root.
 */
#include "scanner/enum_dir.h"

#include <string_view>

namespace orv::scanner {
namespace {

orv::platform::ListLimits limits_of(const ListOptions& opt) {
  orv::platform::ListLimits limits;
  limits.time_limit = opt.time_limit;
  limits.check_every = opt.check_every;
  limits.no_follow = opt.no_follow;
  limits.lookup_chunk = opt.lookup_chunk;
  limits.now = opt.now;
  return limits;
}

// A complete listing leaves all three flags false. The entries are not cleared on another end, so
// whatever the platform had put there stays beside the flag.
void set_end(DirListing& out, orv::platform::ListEnd end) {
  switch (end) {
    case orv::platform::ListEnd::complete:
      break;
    case orv::platform::ListEnd::denied:
      out.denied = true;
      break;
    case orv::platform::ListEnd::timed_out:
      out.timed_out = true;
      break;
    case orv::platform::ListEnd::cancelled:
      out.cancelled = true;
      break;
  }
}

}  // namespace

const std::atomic<bool> CANCEL_FALSE{false};

DirListing enum_dir(const std::string& path, const std::atomic<bool>& cancel) {
  return enum_dir(path, cancel, ListOptions{});
}

DirListing enum_dir(const std::string& path, const std::atomic<bool>& cancel, const ListOptions& opt) {
  DirListing out;
  set_end(out, orv::platform::list_dir(path, cancel, limits_of(opt), out.entries));
  return out;
}

DirListing enum_dir_below(const std::string& root, const orv::platform::ScannedRoot* scanned,
                          std::span<const std::string> names, const std::atomic<bool>& cancel,
                          const ListOptions& opt) {
  // The views point into the strings of `names`, which must stay unchanged until the call returns.
  std::vector<std::string_view> views(names.begin(), names.end());
  DirListing out;
  set_end(out, orv::platform::list_dir_below(root, scanned, views, cancel, limits_of(opt), out.entries));
  return out;
}

}  // namespace orv::scanner
