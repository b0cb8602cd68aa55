#include "scanner/enum_dir.h"

namespace orv::scanner {

const std::atomic<bool> CANCEL_FALSE{false};

DirListing enum_dir(const std::string& path, const std::atomic<bool>& cancel) {
  return enum_dir(path, cancel, ListOptions{});
}

DirListing enum_dir(const std::string& path, const std::atomic<bool>& cancel, const ListOptions& opt) {
  orv::platform::ListLimits limits;
  limits.time_limit = opt.time_limit;
  limits.check_every = opt.check_every;
  limits.no_follow = opt.no_follow;
  limits.now = opt.now;
  DirListing out;
  switch (orv::platform::list_dir(path, cancel, limits, out.entries)) {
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
  return out;
}

}  // namespace orv::scanner
