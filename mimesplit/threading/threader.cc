#include <stdexcept>
#include <string>

#include <mimesplit/threading/base_subject.h>
#include <mimesplit/threading/intern_table.h>
#include <mimesplit/threading/threader.h>

namespace mimesplit {
namespace {

constexpr std::size_t kMaxMessages = std::size_t{1} << 30;
// The low bits of own_ for a message without an id of its own whose
// references are empty.
constexpr uint32_t kNoLink = 0x7FFFFFFF;
constexpr uint32_t kReplyBit = 0x80000000;
// A node of the final forest that is a placeholder: this bit and its number.
constexpr uint32_t kDummyNode = 0x40000000;
// A placeholder's count of messages right below it once it has a number.
constexpr uint32_t kNumbered = 0x80000000;

}  // namespace

TThreader::TThreader(TThreadOptions options)
    : options_(options), ids_(std::make_unique<threading_internal::TInternTable>()) {
  if (options_.GroupBySubject) subjects_ = std::make_unique<threading_internal::TInternTable>();
}

TThreader::~TThreader() = default;

uint32_t TThreader::Container(std::string_view id) {
  bool added = false;
  const uint32_t c = ids_->Intern(id, &added);
  if (added) {
    parent_.push_back(kNone);
    linked_.push_back(0);
    message_.push_back(kNone);
  }
  return c;
}

void TThreader::Link(uint32_t child, uint32_t parent) {
  parent_[child] = parent;
  linked_[child] = ++clock_;
}

void TThreader::Add(std::size_t index, std::string_view message_id,
                    std::span<const std::string_view> in_reply_to,
                    std::span<const std::string_view> references, std::string_view subject) {
  if (finished_) throw std::logic_error("TThreader::Add after Finish");
  if (index != own_.size())
    throw std::invalid_argument("TThreader::Add: message " + std::to_string(index) +
                                " where message " + std::to_string(own_.size()) + " comes next");
  if (own_.size() + 1 >= kMaxMessages)
    throw std::length_error("mimesplit threading: more than 2^30 messages");
  const auto m = static_cast<uint32_t>(own_.size());

  uint32_t own = kNone;
  if (!message_id.empty()) {
    const uint32_t c = Container(message_id);
    if (message_[c] == kNone) {
      message_[c] = m;
      own = c;
    }
  }

  scratch_.clear();
  for (const std::string_view id : references)
    if (!id.empty() && id != message_id) scratch_.push_back(Container(id));
  if (scratch_.empty()) {
    for (const std::string_view id : in_reply_to) {
      if (id.empty()) continue;
      if (id != message_id) scratch_.push_back(Container(id));
      break;
    }
  }
  // Each id is the parent of the next unless that one has a parent already:
  // an earlier list said so, or its own message did.
  for (std::size_t k = 1; k < scratch_.size(); ++k) {
    const uint32_t child = scratch_[k], parent = scratch_[k - 1];
    if (child != parent && parent_[child] == kNone) Link(child, parent);
  }
  // The message's own list is the best word on its parent.
  const uint32_t last = scratch_.empty() ? kNone : scratch_.back();
  if (own != kNone) {
    if (last == kNone) {
      parent_[own] = kNone;
    } else {
      Link(own, last);
    }
    own_.push_back(own);
  } else {
    own_.push_back(kNoOwnId | (last == kNone ? kNoLink : last));
  }

  if (options_.GroupBySubject) {
    bool reply = false;
    const std::string base = BaseSubject(subject, &reply);
    subject_.push_back(base.empty() ? kNone : (subjects_->Intern(base) | (reply ? kReplyBit : 0)));
  }
}

void TThreader::Finish() {
  if (finished_) return;
  finished_ = true;
  ids_->ReleaseIndex();
  if (subjects_) subjects_->ReleaseIndex();
  std::vector<uint32_t>().swap(scratch_);
  const auto containers = static_cast<uint32_t>(parent_.size());
  const auto messages = static_cast<uint32_t>(own_.size());

  // Loops: each walk up marks what it passes with its own number, so a walk
  // that meets its own mark has gone round a loop, which loses its newest
  // link. Every container is passed once.
  {
    std::vector<uint32_t> walk(containers, 0);
    for (uint32_t c = 0; c < containers; ++c) {
      if (walk[c] != 0) continue;
      const uint32_t mark = c + 1;
      uint32_t x = c;
      while (x != kNone && walk[x] == 0) {
        walk[x] = mark;
        x = parent_[x];
      }
      if (x == kNone || walk[x] != mark) continue;
      uint32_t newest = x;
      for (uint32_t y = parent_[x]; y != x; y = parent_[y])
        if (linked_[y] > linked_[newest]) newest = y;
      parent_[newest] = kNone;
    }
  }

  // For each container, the root of its tree and its nearest ancestor that
  // is a message, from the top down: a walk up to where they are known, then
  // back down the path it kept.
  std::vector<uint32_t>& up = linked_;  // the link times are done with
  std::vector<uint32_t> top(containers, kNone);
  {
    std::vector<uint32_t> path;
    for (uint32_t c = 0; c < containers; ++c) {
      for (uint32_t x = c; x != kNone && top[x] == kNone; x = parent_[x]) path.push_back(x);
      while (!path.empty()) {
        const uint32_t y = path.back();
        path.pop_back();
        const uint32_t p = parent_[y];
        if (p == kNone) {
          top[y] = y;
          up[y] = kNone;
        } else {
          top[y] = top[p];
          up[y] = message_[p] != kNone ? p : up[p];
        }
      }
    }
  }

  // Each message's parent, or the placeholder at the top of its tree.
  std::vector<uint32_t> fp(messages, kNone), under(messages, kNone);
  for (uint32_t m = 0; m < messages; ++m) {
    const uint32_t o = own_[m];
    uint32_t nearest = kNone, root = kNone;
    if ((o & kNoOwnId) == 0) {
      nearest = up[o];
      root = top[o] == o ? kNone : top[o];
    } else if (const uint32_t l = o & ~kNoOwnId; l != kNoLink) {
      nearest = message_[l] != kNone ? l : up[l];
      root = top[l];
    }
    if (nearest != kNone) {
      fp[m] = message_[nearest];
    } else {
      under[m] = root;  // a placeholder, or kNone for a root message
    }
  }
  std::vector<uint32_t>().swap(linked_);
  std::vector<uint32_t>().swap(parent_);

  // A placeholder above one message vanishes; above more, it is the root of
  // their thread. The roots come out in the order of their first messages.
  std::vector<uint32_t>& below = top;
  below.assign(containers, 0);
  for (uint32_t m = 0; m < messages; ++m)
    if (under[m] != kNone) ++below[under[m]];
  std::vector<uint32_t> roots, dummy_first;
  for (uint32_t m = 0; m < messages; ++m) {
    const uint32_t t = under[m];
    if (fp[m] != kNone) continue;
    if (t == kNone || below[t] == 1) {
      roots.push_back(m);
      continue;
    }
    if ((below[t] & kNumbered) == 0) {
      below[t] = kNumbered | static_cast<uint32_t>(dummy_first.size());
      roots.push_back(kDummyNode | static_cast<uint32_t>(dummy_first.size()));
      dummy_first.push_back(m);
    }
    fp[m] = kDummyNode | (below[t] & ~kNumbered);
  }
  std::vector<uint32_t>().swap(top);
  std::vector<uint32_t>().swap(under);
  std::vector<uint32_t>().swap(message_);

  auto is_dummy = [](uint32_t node) { return node != kNone && (node & kDummyNode) != 0; };
  std::vector<uint32_t> merged_into(dummy_first.size(), kNone);
  if (options_.GroupBySubject) {
    auto subject_of = [&](uint32_t node) {
      return subject_[is_dummy(node) ? dummy_first[node & ~kDummyNode] : node];
    };
    auto is_reply = [&](uint32_t node) { return (subject_of(node) & kReplyBit) != 0; };
    std::vector<uint32_t> table(subjects_->Size(), kNone);
    // Which root each subject gathers under: a placeholder before any
    // message, a message that is no reply before a reply, else the first.
    for (const uint32_t r : roots) {
      const uint32_t s = subject_of(r);
      if (s == kNone) continue;
      uint32_t& t = table[s & ~kReplyBit];
      if (t == kNone || (!is_dummy(t) && (is_dummy(r) || (is_reply(t) && !is_reply(r))))) t = r;
    }
    for (const uint32_t r : roots) {
      const uint32_t s = subject_of(r);
      if (s == kNone) continue;
      uint32_t& t = table[s & ~kReplyBit];
      if (t == r) continue;
      if (is_dummy(t) && is_dummy(r)) {
        merged_into[r & ~kDummyNode] = t;
      } else if (is_dummy(t)) {
        fp[r] = t;
      } else if (is_dummy(r)) {
        // Not reached: a placeholder with the subject is the table's choice.
        fp[t] = r;
        t = r;
      } else if (is_reply(r) && !is_reply(t)) {
        fp[r] = t;
      } else {
        const uint32_t n = kDummyNode | static_cast<uint32_t>(dummy_first.size());
        dummy_first.push_back(r < t ? r : t);
        merged_into.push_back(kNone);
        fp[r] = n;
        fp[t] = n;
        t = n;
      }
    }
    for (uint32_t& p : fp)
      if (is_dummy(p))
        while (merged_into[p & ~kDummyNode] != kNone) p = merged_into[p & ~kDummyNode];
  }
  std::vector<uint32_t>().swap(subject_);
  std::vector<uint32_t>().swap(roots);

  // The forest of messages and placeholders, children in input order, walked
  // tree by tree with a stack.
  const auto dummies = static_cast<uint32_t>(dummy_first.size());
  std::vector<uint32_t>().swap(dummy_first);
  auto node_of = [&](uint32_t p) { return is_dummy(p) ? messages + (p & ~kDummyNode) : p; };
  std::vector<uint32_t> start(std::size_t{messages} + dummies + 1, 0);
  for (uint32_t m = 0; m < messages; ++m)
    if (fp[m] != kNone) ++start[node_of(fp[m]) + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<uint32_t> kids(start.back());
  for (uint32_t m = 0; m < messages; ++m)
    if (fp[m] != kNone) kids[start[node_of(fp[m])]++] = m;
  // start[n] is now where the children of n end, and start[n - 1] where they begin.
  thread_of_.assign(messages, kNone);
  thread_id_of_.assign(messages, kNone);
  std::vector<uint32_t> stack;
  auto walk_thread = [&](uint32_t root) {
    uint32_t first = kNone, holder = kNone;
    stack.push_back(root);
    while (!stack.empty()) {
      const uint32_t v = stack.back();
      stack.pop_back();
      if (v < messages) {
        if (first == kNone) first = v;
        thread_of_[v] = first;
        if (holder == kNone && (own_[v] & kNoOwnId) == 0) holder = v;
      }
      for (uint32_t i = start[v]; i > (v == 0 ? 0 : start[v - 1]);) stack.push_back(kids[--i]);
    }
    if (first != kNone) thread_id_of_[first] = holder;
  };
  for (uint32_t m = 0; m < messages; ++m)
    if (fp[m] == kNone) walk_thread(m);
  for (uint32_t d = 0; d < dummies; ++d)
    if (merged_into[d] == kNone) walk_thread(messages + d);

  for (uint32_t& p : fp)
    if (is_dummy(p)) p = kNone;
  parent_of_ = std::move(fp);
}

void TThreader::CheckIndex(std::size_t index) const {
  if (!finished_) throw std::logic_error("TThreader: results asked for before Finish");
  if (index >= own_.size())
    throw std::out_of_range("TThreader: no message " + std::to_string(index));
}

std::string_view TThreader::OwnId(uint32_t message) const {
  const uint32_t o = own_[message];
  if ((o & kNoOwnId) != 0) return {};
  return ids_->Text(o);
}

std::size_t TThreader::ParentOf(std::size_t index) const {
  CheckIndex(index);
  return parent_of_[index] == kNone ? kNoMessage : parent_of_[index];
}

std::size_t TThreader::ThreadOf(std::size_t index) const {
  CheckIndex(index);
  return thread_of_[index];
}

std::string_view TThreader::ThreadParent(std::size_t index) const {
  const std::size_t parent = ParentOf(index);
  return parent == kNoMessage ? std::string_view() : OwnId(static_cast<uint32_t>(parent));
}

std::string_view TThreader::ThreadId(std::size_t index) const {
  const uint32_t holder = thread_id_of_[ThreadOf(index)];
  return holder == kNone ? std::string_view() : OwnId(holder);
}

}  // namespace mimesplit
