// The base subject of a message: its Subject with the marks of replies and
// forwards and the list tags taken off, folded so that the subjects of one
// conversation compare equal. The threader's optional subject grouping
// compares these.
//
// The rule, on the Subject as the caller decoded it (encoded words already
// turned into UTF-8, say):
//   1. tabs, CR and LF count as spaces; each run of spaces becomes one space;
//      ASCII letters become lower case (bytes from 0x80 up stay as they are);
//   2. trailing spaces and "(fwd)" come off the end, as often as they stand;
//   3. from the front, as often as one stands there: a space; or any run of
//      "[tags]" followed by "re", "fw" or "fwd", spaces, an optional "[tag]"
//      and a colon ("Re:", "FWD:", "[list] Re[2]:"); or a "[tag]" (no "[" or
//      "]" inside) with its spaces when something is left after it;
//   4. a subject that is then "[fwd: ...]" as a whole loses that wrapper and
//      goes through 2 and 3 again.
// A "[tag]" that is all a subject holds stays. The result may be empty (a
// subject of "Re:" alone), which groups with nothing.
//
// Linear in the length of subject; allocates the result only.
#pragma once

#include <string>
#include <string_view>

namespace mimesplit {

// The base subject; *is_reply (when given) tells whether step 2, 3 or 4 took
// off a mark of a reply or a forward ("re", "fw", "fwd", "(fwd)", "[fwd:").
std::string BaseSubject(std::string_view subject, bool* is_reply = nullptr);

}  // namespace mimesplit
