#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <mimesplit/threading/base_subject.h>
#include <mimesplit/threading/threader.h>

namespace mimesplit {
namespace {

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

struct TMessage {
  const char* id;           // "" for none
  const char* references;   // ids separated by spaces
  const char* in_reply_to;  // the same
  const char* subject = "";
  const char* label = "";  // the name in the dump when not the id
};

// The threads in a line: each thread, in the order of its first message, as
// ThreadId{...} with its messages in input order, each as its label and
// "<" and its parent's label when it has a parent; "-" for an empty ThreadId.
std::string Dump(const std::vector<TMessage>& messages, const TThreader& threader) {
  auto label = [&](std::size_t i) {
    return std::string(*messages[i].label ? messages[i].label : messages[i].id);
  };
  std::map<std::size_t, std::string> threads;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::string& thread = threads[threader.ThreadOf(i)];
    if (!thread.empty()) thread += ' ';
    thread += label(i);
    if (threader.ParentOf(i) != TThreader::kNoMessage) {
      thread += '<' + label(threader.ParentOf(i));
      EXPECT_EQ(threader.ThreadParent(i), messages[threader.ParentOf(i)].id) << label(i);
    } else {
      EXPECT_EQ(threader.ThreadParent(i), "") << label(i);
    }
    EXPECT_EQ(threader.ThreadOf(threader.ThreadOf(i)), threader.ThreadOf(i)) << label(i);
  }
  std::string out;
  for (const auto& [first, members] : threads) {
    if (!out.empty()) out += ' ';
    const std::string_view id = threader.ThreadId(first);
    out += (id.empty() ? std::string("-") : std::string(id)) + '{' + members + '}';
  }
  return out;
}

std::string Thread(const std::vector<TMessage>& messages, bool by_subject = false) {
  TThreader threader(TThreadOptions{.GroupBySubject = by_subject});
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto refs = Words(messages[i].references);
    const auto irt = Words(messages[i].in_reply_to);
    threader.Add(i, messages[i].id, irt, refs, messages[i].subject);
  }
  threader.Finish();
  return Dump(messages, threader);
}

struct TThreadCase {
  const char* name;
  std::vector<TMessage> messages;
  const char* threads;
};

// Written by hand from the rules in threader.h and docs/threads.md.
const TThreadCase kReferenceCases[] = {
    {"chain", {{"a", "", ""}, {"b", "a", ""}, {"c", "a b", ""}}, "a{a b<a c<b}"},
    {"replies before what they answer",
     {{"c", "a b", ""}, {"b", "a", ""}, {"a", "", ""}},
     "a{c<b b<a a}"},
    {"siblings", {{"a", "", ""}, {"c", "a", ""}, {"b", "a", ""}}, "a{a c<a b<a}"},
    {"a missing parent with one reply vanishes", {{"b", "a", ""}}, "b{b}"},
    {"a missing root keeps its replies one thread, named by the first",
     {{"c", "a", ""}, {"b", "a", ""}},
     "c{c b}"},
    {"a missing message between two", {{"a", "", ""}, {"c", "a b", ""}}, "a{a c<a}"},
    {"several missing in a row", {{"a", "", ""}, {"d", "a b c", ""}}, "a{a d<a}"},
    {"missing messages under a missing root", {{"x", "r p", ""}, {"y", "r q", ""}}, "x{x y}"},
    {"References before In-Reply-To",
     {{"a", "", ""}, {"b", "", ""}, {"c", "a", "b"}},
     "a{a c<a} b{b}"},
    {"In-Reply-To without References", {{"a", "", ""}, {"b", "", "a"}}, "a{a b<a}"},
    {"only the first In-Reply-To id", {{"a", "", ""}, {"b", "", "x a"}}, "a{a} b{b}"},
    {"a message's own list replaces what an earlier list said of it",
     {{"a", "", ""}, {"b", "a", ""}, {"d", "a b c", ""}, {"c", "a", ""}},
     "a{a b<a d<c c<a}"},
    {"an earlier list wins over a later one for a missing message",
     {{"a", "", ""}, {"b", "a", ""}, {"p", "a z", ""}, {"q", "b z", ""}},
     "a{a b<a p<a q<a}"},
    {"a root without References gets the parent a later list names",
     {{"a", "", ""}, {"b", "", ""}, {"c", "a b", ""}},
     "a{a b<a c<b}"},
    {"a root's own empty list undoes what an earlier list said",
     {{"a", "", ""}, {"c", "a b", ""}, {"b", "", ""}},
     "a{a} b{c<b b}"},
    {"its own id among its references", {{"a", "", ""}, {"b", "a b", ""}}, "a{a b<a}"},
    {"its own id as its only In-Reply-To", {{"b", "", "b"}}, "b{b}"},
    {"two messages naming each other: the newer link goes",
     {{"a", "b", ""}, {"b", "a", ""}},
     "b{a<b b}"},
    {"a list that turns back: the link that closes the loop goes",
     {{"a", "", ""}, {"b", "a", ""}, {"c", "b a", ""}},
     "a{a b<a c<a}"},
    {"a loop through missing messages", {{"c", "a b a", ""}}, "c{c}"},
    {"a loop of three", {{"a", "c", ""}, {"b", "a", ""}, {"c", "b", ""}}, "c{a<c b<a c}"},
    {"the same id twice in a row", {{"a", "", ""}, {"b", "a a", ""}}, "a{a b<a}"},
    {"a copy of a reply is a sibling",
     {{"a", "", ""}, {"b", "a", ""}, {"b", "a", "", "", "b'"}},
     "a{a b<a b'<a}"},
    {"replies go to the first holder of an id",
     {{"a", "", ""}, {"a", "", "", "", "a'"}, {"b", "a", ""}},
     "a{a b<a} -{a'}"},
    {"no Message-ID",
     {{"a", "", ""}, {"", "a", "", "", "x"}, {"", "", "", "", "y"}},
     "a{a x<a} -{y}"},
    // Two the ids cannot tell (docs/threads.md): the truth is a x b c, with
    // b missing and c's list cut short; and d answers the missing e, which
    // answered a.
    {"a missing message whose only mention skips its parent",
     {{"a", "", ""}, {"x", "a", ""}, {"c", "a b", ""}},
     "a{a x<a c<a}"},
    {"In-Reply-To alone naming a missing message", {{"a", "", ""}, {"d", "", "e"}}, "a{a} d{d}"},
    {"a thread named by the first message that holds an id",
     {{"", "z", "", "", "x"}, {"b", "z", ""}},
     "b{x b}"},
};

TEST(Threader, ReferenceCases) {
  for (const TThreadCase& c : kReferenceCases) EXPECT_EQ(Thread(c.messages), c.threads) << c.name;
}

const TThreadCase kSubjectCases[] = {
    {"a reply under the thread that is none",
     {{"a", "", "", "Topic"}, {"b", "", "", "Re: topic"}},
     "a{a b<a}"},
    {"the reply may come first", {{"b", "", "", "Re: Topic"}, {"a", "", "", "Topic"}}, "a{b<a a}"},
    {"list tags and forwards",
     {{"a", "", "", "[list] Topic"}, {"b", "", "", "Fwd: [list] TOPIC"}},
     "a{a b<a}"},
    {"two that are no replies meet under a placeholder",
     {{"a", "", "", "Topic"}, {"b", "", "", "topic"}, {"c", "", "", "Re: Topic"}},
     "a{a b c}"},
    {"two replies meet under a placeholder",
     {{"a", "", "", "Re: Topic"}, {"b", "", "", "Re: Topic"}},
     "a{a b}"},
    {"a thread under a placeholder gathers the rest",
     {{"x", "z", "", "Re: Topic"}, {"y", "z", "", "Re: Topic"}, {"c", "", "", "Topic"}},
     "x{x y c}"},
    {"two placeholders become one",
     {{"x", "z", "", "Re: T"},
      {"y", "z", "", "Re: T"},
      {"u", "w", "", "Re: T"},
      {"v", "w", "", "Re: T"}},
     "x{x y u v}"},
    {"threads by References with the same subject are joined too",
     {{"a", "", "", "T"}, {"b", "a", "", "Re: T"}, {"c", "", "", "T"}, {"d", "c", "", "Re: T"}},
     "a{a b<a c d<c}"},
    {"only first messages are compared",
     {{"a", "", "", "T"}, {"b", "a", "", "Other"}, {"c", "", "", "Re: Other"}},
     "a{a b<a} c{c}"},
    {"an empty base subject groups with nothing",
     {{"a", "", "", "Re:"}, {"b", "", "", "Re:"}, {"c", "", "", ""}, {"d", "", "", ""}},
     "a{a} b{b} c{c} d{d}"},
    {"a reply under a message without a Message-ID",
     {{"", "", "", "T", "x"}, {"b", "", "", "Re: T"}},
     "b{x b<x}"},
};

TEST(Threader, SubjectCases) {
  for (const TThreadCase& c : kSubjectCases) {
    EXPECT_EQ(Thread(c.messages, true), c.threads) << c.name;
  }
  // Off by default: every one of these is a thread of its own.
  EXPECT_EQ(Thread(kSubjectCases[0].messages), "a{a} b{b}");
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

// The generated archive (gen_threads.py): trees of replies spoilt by deleted
// messages, missing Message-IDs, cut References, copies, loops and arrival
// out of order; the threads its generator knows must come back exactly.
TEST(Threader, GeneratedArchive) {
  std::ifstream in(MIMESPLIT_SOURCE_DIR "/tests/threading/data/threads.tsv");
  ASSERT_TRUE(in) << "tests/threading/data/threads.tsv";
  struct TLine {
    std::vector<std::string> fields;
    std::vector<std::string_view> irt, refs;
  };
  std::vector<TLine> lines;
  std::map<std::string, std::size_t> index_of;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    TLine line{Split(text, '\t'), {}, {}};
    ASSERT_EQ(line.fields.size(), 8u) << text;
    for (std::string& f : line.fields)
      if (f == "-") f.clear();
    index_of[line.fields[0]] = lines.size();
    lines.push_back(std::move(line));
  }
  ASSERT_GT(lines.size(), 500u);
  TThreader threader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TLine& line = lines[i];
    line.irt = Words(line.fields[2]);
    line.refs = Words(line.fields[3]);
    threader.Add(i, line.fields[1], line.irt, line.refs, line.fields[4]);
  }
  threader.Finish();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string>& f = lines[i].fields;
    EXPECT_EQ(threader.ThreadOf(i), index_of.at(f[5])) << f[0];
    const std::size_t parent = f[6].empty() ? TThreader::kNoMessage : index_of.at(f[6]);
    EXPECT_EQ(threader.ParentOf(i), parent) << f[0];
    EXPECT_EQ(threader.ThreadId(i), f[7]) << f[0];
  }
}

// A plain model of the rules beside the threader: maps, walks up the tree
// per container, loops found by walking round, children sorted where they
// are needed. Slow on purpose; it follows docs/threads.md step by step.
struct TModelMessage {
  std::string id;
  std::vector<std::string> irt, refs;
  std::string subject;
};

struct TModelResult {
  std::vector<std::size_t> parent, thread;
  std::vector<std::string> thread_id;
};

TModelResult ThreadByModel(const std::vector<TModelMessage>& messages, bool by_subject) {
  constexpr std::size_t kNo = TThreader::kNoMessage;
  const std::size_t n = messages.size();
  std::map<std::string, std::size_t> container_of;
  std::vector<std::size_t> parent, holder;  // per container
  std::vector<uint64_t> linked;
  uint64_t clock = 0;
  auto container = [&](const std::string& id) {
    auto [it, added] = container_of.emplace(id, parent.size());
    if (added) {
      parent.push_back(kNo);
      holder.push_back(kNo);
      linked.push_back(0);
    }
    return it->second;
  };
  std::vector<std::size_t> own(n, kNo), own_link(n, kNo);  // own container, or the last reference
  for (std::size_t m = 0; m < n; ++m) {
    const TModelMessage& msg = messages[m];
    if (!msg.id.empty() && holder[container(msg.id)] == kNo) holder[own[m] = container(msg.id)] = m;
    std::vector<std::size_t> refs;
    for (const std::string& r : msg.refs)
      if (!r.empty() && r != msg.id) refs.push_back(container(r));
    for (const std::string& r : msg.irt) {
      if (!refs.empty() || r.empty()) continue;
      if (r != msg.id) refs.push_back(container(r));
      break;
    }
    for (std::size_t k = 1; k < refs.size(); ++k)
      if (refs[k] != refs[k - 1] && parent[refs[k]] == kNo) {
        parent[refs[k]] = refs[k - 1];
        linked[refs[k]] = ++clock;
      }
    const std::size_t last = refs.empty() ? kNo : refs.back();
    if (own[m] != kNo) {
      parent[own[m]] = last;
      linked[own[m]] = last == kNo ? 0 : ++clock;
    } else {
      own_link[m] = last;
    }
  }
  const std::size_t containers = parent.size();
  for (std::size_t c = 0; c < containers; ++c) {
    // Going round a loop from c takes at most `containers` steps.
    std::size_t x = c;
    for (std::size_t step = 0; step < containers && x != kNo; ++step) x = parent[x];
    if (x == kNo) continue;
    std::size_t newest = x;
    for (std::size_t y = parent[x]; y != x; y = parent[y])
      if (linked[y] > linked[newest]) newest = y;
    parent[newest] = kNo;
  }
  // Each message's nearest message above and the top of its tree.
  std::vector<std::size_t> result_parent(n, kNo), top(n, kNo);
  for (std::size_t m = 0; m < n; ++m) {
    std::size_t x = own[m] != kNo ? parent[own[m]] : own_link[m];
    std::size_t root = own[m] != kNo ? own[m] : kNo;
    while (x != kNo && holder[x] == kNo) {
      root = x;
      x = parent[x];
    }
    if (x != kNo) {
      result_parent[m] = holder[x];
      continue;
    }
    if (own[m] == kNo && root == kNo) continue;  // no references at all
    top[m] = root;
    for (std::size_t y = root; y != kNo; y = parent[y]) top[m] = y;
  }
  // Nodes: messages 0..n-1, then placeholders; a placeholder's children.
  std::vector<std::size_t> node_parent(n, kNo);
  std::vector<std::vector<std::size_t>> dummy_kids;
  std::vector<std::size_t> roots;
  std::map<std::size_t, std::vector<std::size_t>> under;
  for (std::size_t m = 0; m < n; ++m)
    if (result_parent[m] == kNo && top[m] != kNo && (own[m] == kNo || top[m] != own[m]))
      under[top[m]].push_back(m);
  std::map<std::size_t, std::size_t> dummy_of;
  for (std::size_t m = 0; m < n; ++m) {
    if (result_parent[m] != kNo) {
      node_parent[m] = result_parent[m];
      continue;
    }
    const bool below_placeholder = top[m] != kNo && (own[m] == kNo || top[m] != own[m]);
    if (!below_placeholder || under[top[m]].size() == 1) {
      roots.push_back(m);
      continue;
    }
    if (!dummy_of.count(top[m])) {
      dummy_of[top[m]] = n + dummy_kids.size();
      roots.push_back(n + dummy_kids.size());
      dummy_kids.emplace_back();
    }
    node_parent[m] = dummy_of[top[m]];
  }
  if (by_subject) {
    auto first_of = [&](std::size_t node) {
      if (node < n) return node;
      for (std::size_t m = 0; m < n; ++m)
        if (node_parent[m] == node) return m;
      return kNo;
    };
    auto subject = [&](std::size_t node, bool* reply) {
      return BaseSubject(messages[first_of(node)].subject, reply);
    };
    std::map<std::string, std::size_t> table;
    for (const std::size_t r : roots) {
      bool r_reply = false;
      const std::string s = subject(r, &r_reply);
      if (s.empty()) continue;
      auto it = table.find(s);
      if (it == table.end()) {
        table[s] = r;
        continue;
      }
      bool t_reply = false;
      subject(it->second, &t_reply);
      if (it->second < n && (r >= n || (t_reply && !r_reply))) it->second = r;
    }
    std::vector<std::size_t> original_roots = roots;
    for (const std::size_t r : original_roots) {
      bool r_reply = false;
      const std::string s = subject(r, &r_reply);
      if (s.empty() || table.at(s) == r) continue;
      const std::size_t t = table.at(s);
      bool t_reply = false;
      if (t < n) subject(t, &t_reply);
      if (t >= n && r >= n) {
        for (std::size_t m = 0; m < n; ++m)
          if (node_parent[m] == r) node_parent[m] = t;
      } else if (t >= n) {
        node_parent[r] = t;
      } else if (r_reply && !t_reply) {
        node_parent[r] = t;
      } else {
        const std::size_t d = n + dummy_kids.size();
        dummy_kids.emplace_back();
        node_parent[r] = d;
        node_parent[t] = d;
        table[s] = d;
      }
    }
  }
  // Threads: a walk from each root, children by index.
  TModelResult result{std::vector<std::size_t>(n, kNo), std::vector<std::size_t>(n, kNo),
                      std::vector<std::string>(n)};
  const std::size_t nodes = n + dummy_kids.size();
  for (std::size_t root = 0; root < nodes; ++root) {
    if (root < n && node_parent[root] != kNo) continue;
    std::vector<std::size_t> order, stack{root};
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      if (v < n) order.push_back(v);
      for (std::size_t m = n; m-- > 0;)
        if (node_parent[m] == v) stack.push_back(m);
    }
    if (order.empty()) continue;
    std::string id;
    for (const std::size_t m : order)
      if (own[m] != kNo) {
        id = messages[m].id;
        break;
      }
    for (const std::size_t m : order) {
      result.thread[m] = order[0];
      result.thread_id[m] = id;
    }
  }
  for (std::size_t m = 0; m < n; ++m) result.parent[m] = node_parent[m] < n ? node_parent[m] : kNo;
  return result;
}

// Random small archives over few ids, so that copies, loops, placeholders
// and shared subjects come often: the threader agrees with the model.
TEST(Threader, AgreesWithThePlainModel) {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&](uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  const char* const kIds[] = {"", "a", "b", "c", "d", "e", "f", "g"};
  const char* const kSubjects[] = {"", "T", "Re: T", "Fwd: t", "U", "Re: U", "[l] Re:"};
  for (int round = 0; round < 3000; ++round) {
    std::vector<TModelMessage> messages(1 + next(10));
    for (TModelMessage& m : messages) {
      m.id = kIds[next(8)];
      for (uint64_t k = next(5); k > 0; --k) m.refs.push_back(kIds[next(8)]);
      for (uint64_t k = next(3); k > 0; --k) m.irt.push_back(kIds[next(8)]);
      m.subject = kSubjects[next(7)];
    }
    for (const bool by_subject : {false, true}) {
      TThreader threader(TThreadOptions{.GroupBySubject = by_subject});
      for (std::size_t i = 0; i < messages.size(); ++i) {
        std::vector<std::string_view> irt(messages[i].irt.begin(), messages[i].irt.end());
        std::vector<std::string_view> refs(messages[i].refs.begin(), messages[i].refs.end());
        threader.Add(i, messages[i].id, irt, refs, messages[i].subject);
      }
      threader.Finish();
      const TModelResult model = ThreadByModel(messages, by_subject);
      for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(threader.ParentOf(i), model.parent[i]) << "round " << round << " message " << i;
        ASSERT_EQ(threader.ThreadOf(i), model.thread[i]) << "round " << round << " message " << i;
        ASSERT_EQ(threader.ThreadId(i), model.thread_id[i])
            << "round " << round << " message " << i;
      }
    }
  }
}

TEST(Threader, EmptyIdsCountAsNone) {
  TThreader threader;
  const std::vector<std::string_view> empty{""}, a{"", "a", ""};
  threader.Add(0, "a", {}, {});
  threader.Add(1, "", empty, empty);
  threader.Add(2, "c", a, empty);  // no References left: the In-Reply-To
  threader.Add(3, "d", empty, a);
  threader.Finish();
  EXPECT_EQ(threader.ThreadOf(1), 1u);
  EXPECT_EQ(threader.ThreadId(1), "");
  EXPECT_EQ(threader.ParentOf(2), 0u);
  EXPECT_EQ(threader.ParentOf(3), 0u);
}

TEST(Threader, RefusesMisuse) {
  TThreader threader;
  EXPECT_THROW(threader.Add(1, "a", {}, {}), std::invalid_argument);
  threader.Add(0, "a", {}, {});
  EXPECT_THROW(threader.ParentOf(0), std::logic_error);
  threader.Finish();
  EXPECT_THROW(threader.Add(1, "b", {}, {}), std::logic_error);
  EXPECT_THROW(threader.ThreadOf(1), std::out_of_range);
  EXPECT_EQ(threader.ThreadId(0), "a");
  TThreader empty;
  empty.Finish();
  EXPECT_EQ(empty.Size(), 0u);
}

// A million replies in a row, each naming only its parent, in order and the
// other way round: nothing recurses and nothing walks the chain per message.
TEST(Threader, MillionLongChain) {
  constexpr std::size_t kLength = 1000000;
  std::vector<std::string> ids(kLength);
  for (std::size_t i = 0; i < kLength; ++i) ids[i] = "m" + std::to_string(i) + "@chain";
  for (const bool reversed : {false, true}) {
    TThreader threader;
    for (std::size_t k = 0; k < kLength; ++k) {
      const std::size_t i = reversed ? kLength - 1 - k : k;
      std::vector<std::string_view> parent;
      if (i > 0) parent.push_back(ids[i - 1]);
      threader.Add(k, ids[i], {}, parent);
    }
    threader.Finish();
    const std::size_t root = reversed ? kLength - 1 : 0;
    for (std::size_t k = 0; k < kLength; ++k) {
      const std::size_t i = reversed ? kLength - 1 - k : k;
      ASSERT_EQ(threader.ThreadOf(k), root) << k;
      ASSERT_EQ(threader.ParentOf(k), i == 0 ? TThreader::kNoMessage : (reversed ? k + 1 : k - 1));
    }
    EXPECT_EQ(threader.ThreadId(kLength / 2), "m0@chain");
  }
}

// One message whose References hold a million ids that no message holds,
// then a loop as long closed by another.
TEST(Threader, MillionLongReferences) {
  constexpr std::size_t kLength = 1000000;
  std::vector<std::string> ids(kLength);
  for (std::size_t i = 0; i < kLength; ++i) ids[i] = "p" + std::to_string(i);
  std::vector<std::string_view> refs(ids.begin(), ids.end());
  std::vector<std::string_view> back(refs.rbegin(), refs.rend());
  TThreader threader;
  threader.Add(0, "a", {}, refs);
  threader.Add(1, "b", {}, back);
  threader.Add(2, "c", {}, std::vector<std::string_view>{ids[0]});
  threader.Finish();
  // b's list turns the chain round at p0, whose link to p1 closes the loop
  // and is the newest in it, so p0 ends at the top above all three.
  EXPECT_EQ(threader.ThreadOf(0), 0u);
  EXPECT_EQ(threader.ThreadOf(1), 0u);
  EXPECT_EQ(threader.ThreadOf(2), 0u);
  EXPECT_EQ(threader.ParentOf(0), TThreader::kNoMessage);
}

}  // namespace
}  // namespace mimesplit
