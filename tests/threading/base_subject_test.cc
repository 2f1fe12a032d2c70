#include <gtest/gtest.h>

#include <string>

#include <mimesplit/threading/base_subject.h>

namespace mimesplit {
namespace {

struct TSubjectCase {
  const char* subject;
  const char* base;
  bool reply;
};

// Written from the rule in base_subject.h (RFC 5256's base subject with ASCII
// case folding).
constexpr TSubjectCase kCases[] = {
    {"", "", false},
    {"Hello", "hello", false},
    {"  Hello \t\r\n  World  ", "hello world", false},
    {"Re: Hello", "hello", true},
    {"RE:Hello", "hello", true},
    {"re : hello", "hello", true},
    {"Re: Re: RE: hello", "hello", true},
    {"Fwd: hello", "hello", true},
    {"Fw: hello", "hello", true},
    {"FW: Re: hello", "hello", true},
    {"Re[2]: hello", "hello", true},
    {"Re [2] : hello", "hello", true},
    {"[list] Re: hello", "hello", true},
    {"[list][other] Re: hello", "hello", true},
    {"Re: [list] Re: hello", "hello", true},
    {"[list] hello", "hello", false},
    {"[a] [b] hello", "hello", false},
    {"Fwd: [list] hello", "hello", true},
    // A tag that is all the subject holds stays; of several, the last.
    {"[list]", "[list]", false},
    {"[a] [b]", "[b]", false},
    {"hello (fwd)", "hello", true},
    {"hello (FWD) (fwd)  ", "hello", true},
    {"[Fwd: hello]", "hello", true},
    {"[fwd: Re: hello] (fwd)", "hello", true},
    {"Re: [Fwd: [list] hello]", "hello", true},
    {"Re:", "", true},
    {"Re: Re:", "", true},
    // Not marks: a word that only begins like one, a colon left out, an open
    // tag, a mark inside the subject, bytes beyond ASCII.
    {"Reply: hello", "reply: hello", false},
    {"Re hello", "re hello", false},
    {"Fwdx: hello", "fwdx: hello", false},
    {"[fwd: hello", "[fwd: hello", false},
    {"[list hello", "[list hello", false},
    {"hello Re: again", "hello re: again", false},
    {"hello [fwd: x]", "hello [fwd: x]", false},
    {"R\xc3\x89: H\xc3\x89LLO", "r\xc3\x89: h\xc3\x89llo", false},
};

TEST(BaseSubject, Table) {
  for (const TSubjectCase& c : kCases) {
    bool reply = !c.reply;
    EXPECT_EQ(BaseSubject(c.subject, &reply), c.base) << '"' << c.subject << '"';
    EXPECT_EQ(reply, c.reply) << '"' << c.subject << '"';
  }
}

// Subjects whose marks, tags and wrappers nest a hundred thousand deep: the
// rule takes them off in one pass over the text, never a pass per mark.
TEST(BaseSubject, DeepNestingComesOffWhole) {
  std::string marks, tags, wrapped;
  for (int i = 0; i < 100000; ++i) {
    marks += "Re: ";
    tags += "[t] ";
    wrapped += "[fwd: ";
  }
  EXPECT_EQ(BaseSubject(marks + "x"), "x");
  EXPECT_EQ(BaseSubject(tags + "x"), "x");
  EXPECT_EQ(BaseSubject(tags), "[t]");
  EXPECT_EQ(BaseSubject(wrapped + "x" + std::string(100000, ']')), "x");
  EXPECT_EQ(BaseSubject(std::string(100000, '[') + "x"), std::string(100000, '[') + "x");
}

}  // namespace
}  // namespace mimesplit
