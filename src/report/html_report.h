#pragma once
// The HTML report: one self-contained page, inline style sheet, no script, one line.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_model.h"

namespace orv::report {

// `lang` exactly "en" gives the English texts, anything else the Chinese ones. `now` is the
// moment shown after the "Generated" label, in local time.
std::string build_html(const RootSummary& summary, const std::vector<DirRow>& top, std::string_view lang,
                       std::chrono::system_clock::time_point now);

}  // namespace orv::report
