#include "mime/message_part.h"

namespace mimesplit {

// INCOMPLETE: the part tree is not built yet; every message reads as a single
// part without children, so the driver reports 0 text parts.
void TMessagePart::Decompose() { Reset(); }

}  // namespace mimesplit
