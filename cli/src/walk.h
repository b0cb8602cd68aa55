#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "green_list.h"
#include "node.h"
#include "rules/rules.h"

namespace orv::cli {

// Walks the folder at `path` (a canonical platform path) depth first on the calling thread.
// Totals cover the whole tree; nodes are kept down to `budget` levels; every folder, and every
// file inside the budget, is matched against the rules. `denied` counts folders that could not
// be listed; `greens` receives, in walk order, a childless copy of every node whose own match
// is green. Never fails and writes nothing.
Node walk(const std::string& path, uint32_t budget, const rules::RuleEngine& engine, uint64_t& denied,
          std::optional<Mark> inherited, GreenList& greens);

}  // namespace orv::cli
