// Address lists and message ids: the examples of the message format's own
// appendix, its obsolete forms, UTF-8 addresses, encoded-word names, real
// header lines of the shared corpus and garbage that must come back whole.
// Every expected value is written by hand from the grammar and the rules
// stated in addresses.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/mime/addresses.h>

namespace mimesplit {
namespace {

// One compact line per list: {name|address} per mailbox, "@g<n>" after the
// address of a member of group n, then the group names.
std::string Dump(const TAddressList& list) {
  std::string out;
  for (const TMailbox& m : list.Mailboxes) {
    out += "{" + m.Name + "|" + m.Address;
    if (m.Group != TMailbox::kNoGroup) out += "@g" + std::to_string(m.Group);
    out += "}";
  }
  for (const std::string& group : list.Groups) out += " group:" + group + ";";
  return out;
}

struct TListCase {
  const char* what;
  std::string value;
  std::string dump;
};

void CheckCases(const std::vector<TListCase>& cases) {
  for (const TListCase& c : cases)
    EXPECT_EQ(Dump(ParseAddressList(c.value, csUtf8)), c.dump) << c.what << ": " << c.value;
}

TEST(AddressList, AppendixExamples) {
  CheckCases({
      {"A.1.1 From", "John Doe <jdoe@machine.example>", "{John Doe|jdoe@machine.example}"},
      {"A.1.1 To", "Mary Smith <mary@example.net>", "{Mary Smith|mary@example.net}"},
      {"A.1.2 From", "\"Joe Q. Public\" <john.q.public@example.com>",
       "{Joe Q. Public|john.q.public@example.com}"},
      {"A.1.2 To", "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
       "{Mary Smith|mary@x.test}{|jdoe@example.org}{Who?|one@y.test}"},
      {"A.1.2 Cc", "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
       "{|boss@nil.test}{Giant; \"Big\" Box|sysservices@example.net}"},
      {"A.1.3 To", "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
       "{Ed Jones|c@a.test@g0}{|joe@where.test@g0}{John|jdoe@one.test@g0} group:A Group;"},
      {"A.1.3 Cc", "Undisclosed recipients:;", " group:Undisclosed recipients;"},
      {"A.2 Reply-To", "\"Mary Smith: Personal Account\" <smith@home.example>",
       "{Mary Smith: Personal Account|smith@home.example}"},
      {"A.3 Resent-To", "Jane Brown <j-brown@other.example>", "{Jane Brown|j-brown@other.example}"},
      {"A.4 From", "John Doe <jdoe@node.example>", "{John Doe|jdoe@node.example}"},
      {"A.5 From", "Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>",
       "{Pete|pete@silly.test}"},
      {"A.5 To",
       "A Group(Some people)\r\n     :Chris Jones <c@(Chris's host.)public.example>,\r\n"
       "         joe@example.org,\r\n  John <jdoe@one.test> (my dear friend); (the end of the "
       "group)",
       "{Chris Jones|c@public.example@g0}{|joe@example.org@g0}{John|jdoe@one.test@g0}"
       " group:A Group;"},
      {"A.5 Cc", "(Empty list)(start)Hidden recipients  :(nobody(that I know))  ;",
       " group:Hidden recipients;"},
      {"A.6.1 From", "Joe Q. Public <john.q.public@example.com>",
       "{Joe Q. Public|john.q.public@example.com}"},
      {"A.6.1 To", "Mary Smith <@node.test:mary@example.net>, , jdoe@test  . example",
       "{Mary Smith|mary@example.net}{|jdoe@test.example}"},
      {"A.6.2 To", "Mary Smith <mary@example.net>", "{Mary Smith|mary@example.net}"},
      {"A.6.3 From", "John Doe <jdoe@machine(comment).  example>",
       "{John Doe|jdoe@machine.example}"},
      {"A.6.3 To", "Mary Smith\r\n \r\n <mary@example.net>", "{Mary Smith|mary@example.net}"},
  });
}

TEST(AddressList, MailboxForms) {
  CheckCases({
      {"3.4: an angle-addr without a name", "<jdoe@example.org>", "{|jdoe@example.org}"},
      {"3.4: the legacy comment after an addr-spec names it", "jdoe@example.org (John Doe)",
       "{John Doe|jdoe@example.org}"},
      {"comment before the address", "(John Doe) jdoe@example.org", "{John Doe|jdoe@example.org}"},
      {"every comment, in order", "jdoe(John)@example.org (Doe)", "{John Doe|jdoe@example.org}"},
      {"nested comment keeps its inner parentheses", "a@b.example (Joe (the boss) Bloggs)",
       "{Joe (the boss) Bloggs|a@b.example}"},
      {"a display name beats the comments", "Joe (work) <joe@example.org> (ignored)",
       "{Joe|joe@example.org}"},
      {"quoted name with a comma", "\"Doe, John\" <jdoe@example.org>, x@y.example",
       "{Doe, John|jdoe@example.org}{|x@y.example}"},
      {"white space of the name collapsed", "\"  John \t  Doe  \"  <j@example.org>",
       "{John Doe|j@example.org}"},
      {"3.4.1: a quoted local part that needs no quotes", "\"jdoe\"@example.org",
       "{|jdoe@example.org}"},
      {"3.4.1: a quoted local part that keeps them", "\"john doe\"@example.org",
       "{|\"john doe\"@example.org}"},
      {"quote and backslash escaped again", "<\"a\\\"b\\\\c\"@example.org>",
       "{|\"a\\\"b\\\\c\"@example.org}"},
      {"two dots need quotes", "<\"John..Doe\"@example.org>", "{|\"John..Doe\"@example.org}"},
      {"3.4.1: a domain literal", "Joe <joe@[192.0.2.1]>", "{Joe|joe@[192.0.2.1]}"},
      {"white space inside a domain literal", "joe@[ IPv6:2001:db8::1 ]",
       "{|joe@[IPv6:2001:db8::1]}"},
      {"address without a domain", "Postmaster <postmaster>", "{Postmaster|postmaster}"},
      {"an address as the display name", "jdoe@example.org <jdoe@example.org>",
       "{jdoe@example.org|jdoe@example.org}"},
      {"backslash-escaped comma in a bare name", "Smith\\, John <js@example.org>",
       "{Smith, John|js@example.org}"},
      {"words before a bare addr-spec name it", "Joe Smith joe@example.org",
       "{Joe Smith|joe@example.org}"},
      {"semicolon outside a group separates", "a@example.org; b@example.org",
       "{|a@example.org}{|b@example.org}"},
      {"a mailbox after the group", "team: a@x.example, B <b@x.example>; c@y.example",
       "{|a@x.example@g0}{B|b@x.example@g0}{|c@y.example} group:team;"},
      {"3.4: two groups, the second empty", "g1: a@x.example;, g2:;",
       "{|a@x.example@g0} group:g1; group:g2;"},
      {"a group left open runs to the end", "team: a@x.example, b@x.example",
       "{|a@x.example@g0}{|b@x.example@g0} group:team;"},
  });
}

TEST(AddressList, ObsoleteForms) {
  CheckCases({
      {"local part with spaced dots", "John . Doe @ example . org", "{|John.Doe@example.org}"},
      {"local part of quoted words", "\"John\".\"Doe\"@example.org", "{|John.Doe@example.org}"},
      {"local part mixing a quoted word", "\"a b\".c@example.org", "{|\"a b.c\"@example.org}"},
      {"route of two domains", "<@route1.example,@route2.example:a@b.example>", "{|a@b.example}"},
      {"route with empty members", "Joe <@r1.example,,@r2.example:a@b.example>",
       "{Joe|a@b.example}"},
      {"phrase with dots", "Joe Q. Public <jqp@example.com>", "{Joe Q. Public|jqp@example.com}"},
      {"phrase with a dot after a word", "A. Nonymous anon@example.org",
       "{A. Nonymous|anon@example.org}"},
      {"null members", ",,a@example.org,,,b@example.org,", "{|a@example.org}{|b@example.org}"},
      // A missing comma is supplied where nothing else can be meant.
      {"no comma after an angle-addr", "<a@example.org> <b@example.org>",
       "{|a@example.org}{|b@example.org}"},
      {"no comma between name-addrs", "\"A\" <a@example.org> \"B\" <b@example.org>",
       "{A|a@example.org}{B|b@example.org}"},
      {"no comma between bare addr-specs", "a@example.org b@example.org",
       "{|a@example.org}{|b@example.org}"},
      {"no comma, the second with a comment", "a@example.org (A) b@example.org (B)",
       "{A|a@example.org}{B|b@example.org}"},
  });
}

TEST(AddressList, Utf8AddressesAndNames) {
  CheckCases({
      {"UTF-8 name and local part", "J\xC3\xB6rg <j\xC3\xB6rg@example.org>",
       "{J\xC3\xB6rg|j\xC3\xB6rg@example.org}"},
      {"UTF-8 domain", "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\xB9\xBF\xE5\x91\x8A",
       "{|\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.\xE5\xB9\xBF\xE5\x91\x8A}"},
      {"UTF-8 in a quoted name", "\"M\xC3\xBCller, J\xC3\xBCrgen\" <jm@example.de>",
       "{M\xC3\xBCller, J\xC3\xBCrgen|jm@example.de}"},
  });
}

TEST(AddressList, EncodedWordNames) {
  CheckCases({
      {"a word and an atom", "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
       "{Andr\xC3\xA9 Pirard|PIRARD@vm1.ulg.ac.be}"},
      {"one name over two words, the blank between them dropped",
       "=?UTF-8?Q?Andr=C3=A9?= =?UTF-8?Q?_Pirard?= <ap@example.org>",
       "{Andr\xC3\xA9 Pirard|ap@example.org}"},
      {"two Base64 words", "=?UTF-8?B?Sm/Dqw==?=\r\n =?UTF-8?B?bA==?= <n@example.org>",
       "{Jo\xC3\xABl|n@example.org}"},
      {"a word inside quotes", "\"=?UTF-8?B?Rm9vLCBCYXI=?=\" <foo.bar@example.com>",
       "{Foo, Bar|foo.bar@example.com}"},
      {"an unencoded comma inside a word stays in the name",
       "=?UTF-8?Q?Doe,_John?= <jd@example.org>, x@example.org",
       "{Doe, John|jd@example.org}{|x@example.org}"},
      {"a word in a comment", "a@example.org (=?ISO-8859-1?Q?J=F6rg?=)",
       "{J\xC3\xB6rg|a@example.org}"},
      {"a word in the group name", "=?UTF-8?Q?=C3=89quipe?=: a@example.org;",
       "{|a@example.org@g0} group:\xC3\x89quipe;"},
      {"words are never decoded in the address", "<=?UTF-8?Q?a?=@example.org>",
       "{|=?UTF-8?Q?a?=@example.org}"},
  });
}

TEST(AddressList, NamesGoIntoTheTargetSet) {
  // Encoded words are converted into the set asked for; raw bytes are not.
  const TAddressList latin = ParseAddressList(
      "=?UTF-8?Q?Andr=C3=A9?= <a@example.org>, Andr\xC3\xA9 <b@example.org>", csIso1);
  ASSERT_EQ(latin.Mailboxes.size(), 2u);
  EXPECT_EQ(latin.Mailboxes[0].Name, "Andr\xE9");
  EXPECT_EQ(latin.Mailboxes[1].Name, "Andr\xC3\xA9");
  const TAddressList wide =
      ParseAddressList("=?UTF-8?Q?Andr=C3=A9?= <a@example.org>", csUtf8, TConversion::kWide);
  ASSERT_EQ(wide.Mailboxes.size(), 1u);
  EXPECT_EQ(wide.Mailboxes[0].Name, "Andr\xC3\xA9");
}

TEST(AddressList, GarbageIsKeptWhole) {
  CheckCases({
      {"empty field", "", ""},
      {"only white space", " \t ", ""},
      {"only commas", ",,, ,", ""},
      {"only a comment", "(mailbox in US-ASCII)", ""},
      {"a name alone", "Undisclosed recipients", "{Undisclosed recipients|}"},
      {"a lone <", "<", "{<|}"},
      {"a lone >", ">", "{>|}"},
      {"empty angle brackets", "Joe <>", "{Joe <>|}"},
      {"unclosed quote swallows the rest", "\"Joe <joe@example.org>, a@example.org",
       "{\"Joe <joe@example.org>, a@example.org|}"},
      {"unclosed angle bracket still holds an address", "Joe <joe@example.org",
       "{Joe|joe@example.org}"},
      {"unclosed angle bracket, then the next entry", "Joe <joe@example.org, b@example.org",
       "{Joe|joe@example.org}{|b@example.org}"},
      {"two at-signs", "a@b@example.org, c@example.org", "{a@b@example.org|}{|c@example.org}"},
      {"two at-signs inside brackets", "Joe <a@b@example.org>", "{Joe <a@b@example.org>|}"},
      {"a word after the local part inside brackets", "<john doe@example.org>",
       "{<john doe@example.org>|}"},
      {"nested angle brackets", "<<a@example.org>>", "{<<a@example.org>|}{>|}"},
      {"unclosed domain literal", "a@[192.0.2.1", "{a@[192.0.2.1|}"},
      {"an at-sign and nothing after it", "joe@, b@example.org", "{joe@|}{|b@example.org}"},
      {"a stray parenthesis spoils its entry up to the next comma",
       "a@example.org) b@example.org, c@example.org",
       "{a@example.org) b@example.org|}{|c@example.org}"},
      {"a colon inside a group", "g: a:b@example.org;", "{a:b@example.org|@g0} group:g;"},
      {"unclosed comment is a comment", "a@example.org (Joe", "{Joe|a@example.org}"},
      {"a domain atom ending in a lone backslash is no domain", "<a@b\\", "{<a@b\\|}"},
      {"an escaped byte makes no domain", "a@b\\>c", "{a@b\\>c|}"},
  });
}

// Header lines of the shared corpus, their values cut after the colon.
TEST(AddressList, RealHeaderLines) {
  CheckCases({
      {"quoted comma", "\"Science and Education Foundation, Bulgaria\" <science@news-s.info>",
       "{Science and Education Foundation, Bulgaria|science@news-s.info}"},
      {"parentheses inside quotes", "\"Laurie Anna Edlund (Kaplan)\" <lakaplan@microsoft.com>",
       "{Laurie Anna Edlund (Kaplan)|lakaplan@microsoft.com}"},
      {"comment names a UUCP-routed address", "dag%gorgon.UUCP@cs.wisc.edu (Daniel A. Glasser)",
       "{Daniel A. Glasser|dag%gorgon.UUCP@cs.wisc.edu}"},
      {"comment with an encoded word",
       "ysato@etl.go.jp (Yutaka Sato =?ISO-2022-JP?B?GyRAOjRGI0stGyhK?= )",
       "{Yutaka Sato \x1B$@:4F#K-\x1B(J|ysato@etl.go.jp}"},
      {"comma encoded in a word", "=?UTF-8?Q?H=C3=B6rst=2C_Kenny?= <K.Hoerst@invalid>",
       "{H\xC3\xB6rst, Kenny|K.Hoerst@invalid}"},
      {"group with a comment after it", "unlisted-recipients:; (no To-header on input)",
       " group:unlisted-recipients;"},
      {"group name with a blank before the colon", "Undisclosed recipients: ;",
       " group:Undisclosed recipients;"},
      {"a name alone, in quotes, with a word holding ( and )",
       "\"=?utf-8?Q?=E5=90=89=E7=94=B0=E5=AD=A6=EF=BC=88I.B.S)?=\"",
       "{\"\xE5\x90\x89\xE7\x94\xB0\xE5\xAD\xA6\xEF\xBC\x88I.B.S)\"|}"},
      {"a name alone whose word holds : and )",
       "=?utf-8?Q?=D0=92=D0=B5=D1=81=D1=82=D0=BD=D0=B8=D0=BA=20=D0=A7=D0=B8=D0=BF=D1=82=D1=80="
       "D0=B8=D0=BF=D0=B0=C2=AE=20:)?=",
       "{\xD0\x92\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xB8\xD0\xBA \xD0\xA7\xD0\xB8\xD0\xBF\xD1"
       "\x82\xD1\x80\xD0\xB8\xD0\xBF\xD0\xB0\xC2\xAE :)|}"},
  });
}

TEST(AddressList, LongListsReadInOnePass) {
  // A hundred thousand members, and as many unclosed encoded-word openings:
  // both are read in one pass each (a search per opening would not end).
  std::string value;
  for (int i = 0; i < 100000; ++i) value += "u" + std::to_string(i) + "@example.org, ";
  const TAddressList list = ParseAddressList(value, csUtf8);
  ASSERT_EQ(list.Mailboxes.size(), 100000u);
  EXPECT_EQ(list.Mailboxes.back().Address, "u99999@example.org");

  std::string openings;
  for (int i = 0; i < 200000; ++i) openings += "=?,";
  const TAddressList garbage = ParseAddressList(openings, csUtf8);
  ASSERT_EQ(garbage.Mailboxes.size(), 200000u);
  EXPECT_EQ(garbage.Mailboxes[0].Name, "=?");

  std::string nested(200000, '(');
  EXPECT_TRUE(ParseAddressList(nested + "a@example.org", csUtf8).Mailboxes.empty());
}

TEST(MessageIds, Lists) {
  struct Case {
    const char* what;
    std::string value;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"A.2 Message-ID", "<1234@local.machine.example>", {"1234@local.machine.example"}},
      {"A.2 References of the second reply",
       "<1234@local.machine.example> <3456@example.net>",
       {"1234@local.machine.example", "3456@example.net"}},
      {"A.5 Message-ID", "             <testabcd.1234@silly.test>", {"testabcd.1234@silly.test"}},
      {"A.6.1 Message-ID", "<5678.21-Nov-1997@example.com>", {"5678.21-Nov-1997@example.com"}},
      {"A.6.3 white space and a comment inside",
       "<1234   @   local(blah)  .machine .example>",
       {"1234@local.machine.example"}},
      {"folded References",
       "<a@example.org>\r\n\t<b@example.org>\r\n <c@example.org>",
       {"a@example.org", "b@example.org", "c@example.org"}},
      {"a phrase before the id",
       "Your message of \"Mon, 1 Jan\" <a@example.org>",
       {"a@example.org"}},
      {"a phrase holding angle brackets in quotes",
       "\"<not@an.id>\" <a@example.org>",
       {"a@example.org"}},
      {"a date after the id (corpus)",
       "<lord@netscape.com> Mon, 12 May 1997 18:49:12 -0700",
       {"lord@netscape.com"}},
      {"a literal and a comment after it (corpus)",
       "<v03007800aeddccd448d0@[206.100.174.203]> (message from Michelle Brownsworth on Wed, 18 "
       "Dec 1996 09:32:02 -0700)",
       {"v03007800aeddccd448d0@[206.100.174.203]"}},
      {"a phrase only (corpus)", "Your message of \"Fri, 11 Aug 1995 09:34:10 BST.\"", {}},
      {"quoted id-left kept as written", "<\"a b\"@example.org>", {"\"a b\"@example.org"}},
      {"commas between ids", "<a@x>, <b@x>", {"a@x", "b@x"}},
      {"repeated ids stay", "<a@x> <a@x>", {"a@x", "a@x"}},
      {"bare ids", "a@x.example b@x.example", {"a@x.example", "b@x.example"}},
      {"bare words without @ are no ids", "foo bar", {}},
      {"a quoted string is a piece of a bare id", "\"x y\"@z a@b", {"\"x y\"@z", "a@b"}},
      {"unclosed id runs to the end", "<a@x> <b@x", {"a@x", "b@x"}},
      {"< inside an unclosed id starts again", "<junk <a@x>", {"a@x"}},
      {"empty brackets give nothing", "<> <a@x>", {"a@x"}},
      {"an unclosed literal does not swallow the next id", "<a@[192.0.2.1 <b@x>", {"b@x"}},
      {"an open quoted string ends no id in a blank", "<\"a  ", {"\"a"}},
      {"a stray > is skipped", "> <a@x>", {"a@x"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMessageIds(c.value), c.ids) << c.what;
}

TEST(MessageIds, SingleId) {
  struct Case {
    const char* what;
    std::string value;
    std::string id;
  };
  const Case cases[] = {
      {"in brackets", " <1234@local.machine.example> ", "1234@local.machine.example"},
      {"the first of two", "<a@x> <b@x>", "a@x"},
      {"bare (corpus)", "8787KJKJ3K4J3K4J3K4J3.mail@example.net",
       "8787KJKJ3K4J3K4J3K4J3.mail@example.net"},
      {"bare, with entities (corpus)", "&lt;20171013111011.20866.254C2F3A4D7AA526@ninomail.com&gt;",
       "&lt;20171013111011.20866.254C2F3A4D7AA526@ninomail.com&gt;"},
      {"without @, comment dropped", "  12345 (local)  ", "12345"},
      {"empty", "", ""},
      {"only a comment", "(none)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMessageId(c.value), c.id) << c.what;
}

}  // namespace
}  // namespace mimesplit
