// consumer FILE: prints the subject of a stored mail message and one line per
// part of its MIME tree, indented by depth, through the installed library.
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <mimesplit/mime/mail_message.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer FILE\n";
    return 2;
  }
  mimesplit::TMailMessage message;
  // Header values and bodies in UTF-8 rather than the system code page.
  message.ForceOutputCharset(mimesplit::TCharsetId::kUtf8);
  try {
    message.LoadFromFile(argv[1]);
    message.Decode();
  } catch (const std::exception& error) {
    std::cerr << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  std::cout << "Subject: " << message.HeaderFields().SubjectText << "\n";

  // Depth first with a stack of our own: messages may nest parts without limit.
  std::vector<std::pair<const mimesplit::TMessagePart*, int>> pending{{&message.RootPart(), 0}};
  while (!pending.empty()) {
    auto [part, depth] = pending.back();
    pending.pop_back();
    std::cout << std::string(2 * depth, ' ') << part->MediaType << '/' << part->MediaSubtype;
    if (part->MediaKind == mimesplit::TMediaKind::kText)
      std::cout << " charset=" << part->CharsetName;
    if (!part->AttachmentName.empty()) std::cout << " name=" << part->AttachmentName;
    std::cout << "\n";
    for (int32_t i = part->ChildCount(); i-- > 0;)
      pending.emplace_back(part->ChildAt(i), depth + 1);
  }
  return 0;
}
