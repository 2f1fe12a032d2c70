#include "mime/message_part.h"

namespace mimesplit {

// INCOMPLETE: bodies are not decoded yet; DecodedContent stays empty.
void TMessagePart::DecodeBody() { DecodedContent.Clear(); }

}  // namespace mimesplit
