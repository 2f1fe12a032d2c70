#include <mimesplit/text/error.h>

namespace mimesplit {

void RaiseMimeError(const std::string& message) { throw TMimeError(message); }

}  // namespace mimesplit
