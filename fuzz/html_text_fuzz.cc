// HtmlToText on arbitrary bytes. Besides not crashing, the text keeps the
// promises of its header whatever the markup: it is well-formed UTF-8, no
// line ends in white space, there is never more than one blank line in a
// row and none at either end. The first byte chooses whether links show.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/charset/utf8.h>
#include <mimesplit/html/html_text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mimesplit::THtmlTextOptions options;
  if (size > 0) {
    options.ShowLinks = (data[0] & 1) == 0;
    ++data;
    --size;
  }
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = mimesplit::HtmlToText(html, options);
  for (std::size_t at = 0; at < text.size();) {
    const mimesplit::TUtf8Sequence seq = mimesplit::ReadUtf8Strict(text, at);
    FUZZ_CHECK(seq.Code != mimesplit::kUtf8Invalid, "the text is not well-formed UTF-8");
    FUZZ_CHECK(seq.Code != 0, "the text holds a NUL");
    at += seq.Length;
  }
  FUZZ_CHECK(!text.starts_with('\n') && !text.ends_with('\n'), "a blank line at an end");
  FUZZ_CHECK(text.find("\n\n\n") == std::string::npos, "two blank lines in a row");
  FUZZ_CHECK(text.find(" \n") == std::string::npos && text.find("\t\n") == std::string::npos &&
                 !text.ends_with(' ') && !text.ends_with('\t'),
             "a line ends in white space");
  return 0;
}
