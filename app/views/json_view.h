// The --json view of mimeinfo: the library's JSON view of a message
// (mimesplit/batch/json_view.h) written to the output buffer. This format is a
// public interface of mimeinfo.
#pragma once

#include <string>
#include <vector>

#include <app/views/output_buffer.h>
#include <mimesplit/batch/json_text.h>
#include <mimesplit/batch/json_view.h>
#include <mimesplit/mime/mail_message.h>

namespace mimesplit {

// WriteJsonMessage into out. Throws what the output buffer throws.
void WriteJsonView(TMailMessage& message, TOutputBuffer& out,
                   const std::vector<std::string>& warnings = {},
                   const TJsonViewOptions& options = {});

}  // namespace mimesplit
