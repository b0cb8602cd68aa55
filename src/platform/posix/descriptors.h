#pragma once
// How many descriptors the process may still open, for the budgets of the folder walks.
#include <cerrno>
#include <cstddef>

namespace orv::platform::posix {

// The soft RLIMIT_NOFILE less the descriptors open now (inherited ones included); `unlimited`
// where no limit applies.
size_t descriptors_left(size_t unlimited);

// An open refused because the process (EMFILE) or the system (ENFILE) holds too many
// descriptors: the folder is not refused as such.
inline bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

}  // namespace orv::platform::posix
