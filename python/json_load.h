// JSON text into Python objects, as json.loads makes them, without
// recursion: Python's own decoder descends once per level and gives up
// (RecursionError) some thousand levels down, while a record's tree of parts
// may be as deep as the part limit.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace mimesplit {

// The value of text: dicts, lists, str (a \uXXXX escape of a lone surrogate
// kept as that surrogate, as json.loads keeps it), int, float, bool, None.
// Raises ValueError on text that is no JSON.
pybind11::object LoadJson(std::string_view text);

}  // namespace mimesplit
