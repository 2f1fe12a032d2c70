#include <app/views/json_view.h>

namespace mimesplit {

void WriteJsonView(TMailMessage& message, TOutputBuffer& out,
                   const std::vector<std::string>& warnings, const TJsonViewOptions& options) {
  WriteJsonMessage(
      message, warnings, [&out](std::string_view bytes) { out.Append(bytes); }, options);
}

}  // namespace mimesplit
