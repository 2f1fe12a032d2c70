// Visits every part of a tree in source order (a part before its children)
// with an explicit stack, so the depth of a message never reaches the call
// stack. The path holds the 1-based child numbers from the root down to the
// part visited (empty for the root); it is what a section is made of.
#pragma once

#include <cstdint>
#include <vector>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

// enter(part, path) runs when a part is reached, leave(part) after its last
// child has been left.
template <typename Enter, typename Leave>
void WalkParts(TMessagePart& root, Enter&& enter, Leave&& leave) {
  struct TFrame {
    TMessagePart* Part;
    int32_t Next;
  };
  std::vector<TFrame> stack;
  std::vector<int32_t> path;
  enter(root, static_cast<const std::vector<int32_t>&>(path));
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    TFrame& top = stack.back();
    TMessagePart* child = top.Next < top.Part->ChildCount() ? top.Part->ChildAt(top.Next) : nullptr;
    if (child == nullptr) {
      leave(*top.Part);
      stack.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    ++top.Next;
    path.push_back(top.Next);
    enter(*child, static_cast<const std::vector<int32_t>&>(path));
    stack.push_back({child, 0});
  }
}

template <typename Enter>
void WalkParts(TMessagePart& root, Enter&& enter) {
  WalkParts(root, enter, [](TMessagePart&) {});
}

}  // namespace mimesplit
