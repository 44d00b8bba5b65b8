// The summary as one self-contained page (--html): the figures as HTML the server side writes,
// escaped, and the charts drawn in the browser by the page's own script from the summary's JSON,
// which the page carries. Nothing is loaded from elsewhere.
//
//   gc1fleet::WritePage(file, summary);
//
// The page's tables and the charts hold the same figures as WriteText and WriteJson of the same
// summary: recoveries per armed hour by build and device (against the baseline, when there is
// one), the gaps as fractions of the wait, the what-if curve and the reports to open first.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "summary.h"

namespace gc1fleet {

void WritePage(std::ostream& out, const Summary& summary);

// text with &, <, >, " and ' as HTML character references.
std::string Html(std::string_view text);

}  // namespace gc1fleet
