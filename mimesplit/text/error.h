// The one exception type of the library. Decoders never throw it; it marks
// input that the system refuses to read as a whole (a date that does not
// exist in the calendar).
#pragma once

#include <stdexcept>
#include <string>

namespace mimesplit {

class TMimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every TMimeError of the library is raised here.
[[noreturn]] void RaiseMimeError(const std::string& message);

}  // namespace mimesplit
