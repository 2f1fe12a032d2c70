// The header's structured members of the JSON view ("message_id",
// "in_reply_to", "references", "addresses"), from hand-made messages whose
// values are RFC 5322's own examples (appendix A) or follow its rules.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <mimesplit/batch/json_view.h>
#include <mimesplit/mime/mail_message.h>
#include <support/json_bytes.h>

namespace mimesplit {
namespace {

using test::TJson;

TJson HeaderOf(const std::string& text) {
  TMailMessage message;
  message.ForceOutputCharset(csUtf8);
  message.LoadFromText(text);
  message.Decode();
  std::string out;
  WriteJsonMessage(message, {}, [&](std::string_view bytes) { out += bytes; });
  return test::ParseJsonBytes(out).at("header");
}

// A list of mailboxes as "name <address> [group]" joined by " | ", "-" for a
// null address.
std::string Dump(const TJson& list) {
  std::string s;
  for (const TJson& m : list) {
    if (!s.empty()) s += " | ";
    s += m.at("name").get<std::string>() + " <" +
         (m.at("address").is_null() ? std::string("-") : m.at("address").get<std::string>()) + ">";
    if (m.contains("group")) s += " [" + m.at("group").get<std::string>() + "]";
  }
  return s;
}

std::string Ids(const TJson& list) {
  std::string s;
  for (const TJson& id : list) s += (s.empty() ? "" : " ") + id.get<std::string>();
  return s;
}

TEST(JsonHeaderData, KeysFollowTheExistingOnes) {
  const TJson h = HeaderOf("Subject: x\n\nbody\n");
  std::vector<std::string> keys;
  for (const auto& [key, value] : h.items()) keys.push_back(key);
  const std::vector<std::string> tail(keys.end() - 6, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"date_iso", "date_utc", "message_id", "in_reply_to",
                                            "references", "addresses"}));
  EXPECT_TRUE(h.at("message_id").is_null());
  EXPECT_TRUE(h.at("in_reply_to").empty());
  EXPECT_TRUE(h.at("references").empty());
  std::vector<std::string> lists;
  for (const auto& [key, value] : h.at("addresses").items()) {
    lists.push_back(key);
    EXPECT_TRUE(value.is_array() && value.empty()) << key;
  }
  EXPECT_EQ(lists, (std::vector<std::string>{"from", "to", "cc", "bcc", "reply_to", "sender"}));
}

// RFC 5322 A.1.2, A.2 and A.5: display names, quoted names, groups, an
// empty group, comments everywhere, ids of a reply.
TEST(JsonHeaderData, TheExamplesOfRfc5322) {
  const TJson h = HeaderOf(
      "From: Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>\n"
      "To:A Group(Some people)\n"
      "     :Chris Jones <c@(Chris's host.)public.example>,\n"
      "         joe@example.org,\n"
      "  John <jdoe@one.test> (my dear friend); (the end of the group)\n"
      "Cc:(Empty list)(start)Hidden recipients  :(nobody(that I know))  ;\n"
      "Bcc: Who? <one@y.test>, <boss@nil.test>, \"Giant; \\\"Big\\\" Box\" "
      "<sysservices@example.net>\n"
      "Reply-To: \"Mary Smith: Personal Account\" <smith@home.example>\n"
      "Sender: Michael Jones <mjones@machine.example>\n"
      "Message-ID:              <testabcd.1234@silly.test>\n"
      "In-Reply-To: <3456@example.net>\n"
      "References: <1234@local.machine.example>\n"
      "  <3456@example.net>\n"
      "\n"
      "body\n");
  EXPECT_EQ(h.at("message_id"), "testabcd.1234@silly.test");
  EXPECT_EQ(Ids(h.at("in_reply_to")), "3456@example.net");
  EXPECT_EQ(Ids(h.at("references")), "1234@local.machine.example 3456@example.net");
  const TJson& a = h.at("addresses");
  EXPECT_EQ(Dump(a.at("from")), "Pete <pete@silly.test>");
  EXPECT_EQ(Dump(a.at("to")),
            "Chris Jones <c@public.example> [A Group] |  <joe@example.org> [A Group] | "
            "John <jdoe@one.test> [A Group]");
  EXPECT_EQ(Dump(a.at("cc")), "");
  EXPECT_EQ(Dump(a.at("bcc")),
            "Who? <one@y.test> |  <boss@nil.test> | Giant; \"Big\" Box <sysservices@example.net>");
  EXPECT_EQ(Dump(a.at("reply_to")), "Mary Smith: Personal Account <smith@home.example>");
  EXPECT_EQ(Dump(a.at("sender")), "Michael Jones <mjones@machine.example>");
}

TEST(JsonHeaderData, CasesOfTheReading) {
  struct Case {
    std::string_view name;
    std::string_view header;  // the header block, without its empty line
    std::string_view from;    // Dump of addresses.from
    std::string_view to;
    std::string_view message_id;  // "null" for none
  };
  const Case cases[] = {
      // RFC 2047 section 5: encoded words are decoded after the structure is
      // read, so a comma an encoded word carries separates nothing.
      {"an encoded comma", "From: =?utf-8?q?Doe=2C_J=C3=B6rg?= <j@x.test>",
       "Doe, J\xC3\xB6rg <j@x.test>", "", "null"},
      // RFC 5322 allows one of each: the first is read, a second passed over.
      {"two of a field",
       "From: a@x.test\nTo: b@x.test\nFrom: c@x.test\nTo: d@x.test\n"
       "Message-ID: <one@x>\nMessage-ID: <two@x>",
       " <a@x.test>", " <b@x.test>", "one@x"},
      {"names in any letter case", "FROM: a@x.test\nto: b@x.test\nmessage-id: <m@x>", " <a@x.test>",
       " <b@x.test>", "m@x"},
      {"a name alone is no address", "To: Undisclosed recipients", "", "Undisclosed recipients <->",
       "null"},
      {"an empty Message-ID", "Message-ID:", "", "", "null"},
      {"Resent- fields are other fields", "Resent-From: r@x.test\nResent-Message-ID: <r@x>", "", "",
       "null"},
  };
  for (const Case& c : cases) {
    const TJson h = HeaderOf(std::string(c.header) + "\n\nbody\n");
    EXPECT_EQ(Dump(h.at("addresses").at("from")), c.from) << c.name;
    EXPECT_EQ(Dump(h.at("addresses").at("to")), c.to) << c.name;
    EXPECT_EQ(
        h.at("message_id").is_null() ? std::string("null") : h.at("message_id").get<std::string>(),
        c.message_id)
        << c.name;
  }
}

// The older members keep their meaning beside the new ones: "sender" is the
// last From as text, "recipients" every To entry.
TEST(JsonHeaderData, OlderMembersUnchanged) {
  const TJson h = HeaderOf("From: a@x.test\nTo: b@x.test\nFrom: c@x.test\nTo: d@x.test\n\nbody\n");
  EXPECT_EQ(h.at("sender"), "c@x.test");
  EXPECT_EQ(h.at("recipients"), TJson::parse(R"(["b@x.test", "d@x.test"])"));
  EXPECT_EQ(Dump(h.at("addresses").at("from")), " <a@x.test>");
}

TEST(JsonHeaderData, AHundredThousandAddresses) {
  constexpr int kCount = 100000;
  std::string to = "To: ";
  for (int i = 0; i < kCount; ++i)
    to +=
        (i ? ",\n " : "") + ("\"N " + std::to_string(i) + "\" <u" + std::to_string(i) + "@x.test>");
  const TJson h = HeaderOf(to + "\n\nbody\n");
  const TJson& list = h.at("addresses").at("to");
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(list[0].at("name"), "N 0");
  EXPECT_EQ(list[kCount - 1].at("address"), "u99999@x.test");
}

}  // namespace
}  // namespace mimesplit
