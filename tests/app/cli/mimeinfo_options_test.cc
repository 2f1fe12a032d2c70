// The manual page and the bash completion against the option tables: each
// mode's option list in man/mimeinfo.1 holds one entry per option its help
// shows, in the table's order, headed as the table names it; the
// completion offers each mode's options, in that order, and completes every
// option value somehow. A failure names the line to write.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <app/cli/mimeinfo_options.h>
#include <mimesplit/platform/files.h>

namespace mimesplit::cli {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string SourceFile(const std::string& path) {
  return platform::ReadWholeFile(MIMESPLIT_SOURCE_DIR "/" + path);
}

// A name as the manual page writes it: every hyphen escaped.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

// The line after .TP that heads an option's entry.
std::string ManTag(const TOption& o) {
  const std::string name = Roff("--" + std::string(o.Name));
  const std::string value(o.Value);
  // Choices ("all|builtin") are words to type, a name ("DIR") a placeholder.
  const bool choices = value.find('|') != std::string::npos;
  std::string spaced;
  for (char c : value) spaced += c == '|' ? std::string(" | ") : std::string(1, c);
  const std::string lead = o.Short != 0 ? Roff(std::string("-") + o.Short) + " \", \" " : "";
  switch (o.Argument) {
    case TArgument::kNone:
      return o.Short != 0 ? ".BR " + lead + name : ".B " + name;
    case TArgument::kOptional:
      return ".BR " + lead + name + " \" [\\fI" + value + "\\fR]\"";
    case TArgument::kRequired:
      if (choices) return ".BR " + lead + name + " \" " + spaced + "\"";
      if (o.Short != 0) return ".BR " + lead + name + " \" \" \\fI" + value + "\\fR";
      return ".BI " + name + " \" " + value + "\"";
  }
  return {};
}

// The tag lines of the .TP entries between ".SH section" and the next .SH.
std::vector<std::string> ManTags(const std::string& page, const std::string& section) {
  std::vector<std::string> tags;
  const std::vector<std::string> lines = Lines(page);
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) inside = lines[i] == ".SH " + section;
    if (inside && lines[i] == ".TP" && i + 1 < lines.size()) tags.push_back(lines[i + 1]);
  }
  return tags;
}

struct TMode {
  const char* label;
  const TOptionTable& table;
  const char* man_section;
};

const TMode kModes[] = {
    {"one message", SingleMessageTable(), "OPTIONS"},
    {"batch", BatchTable(), "BATCH MODE"},
};

TEST(MimeinfoOptions, ManualPageListsEveryOptionOfEachModeInOrder) {
  const std::string page = SourceFile("man/mimeinfo.1");
  for (const TMode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    std::vector<std::string> expected;
    for (const TOption& o : mode.table.Options)
      if (!o.Help.empty()) expected.push_back(ManTag(o));
    const std::vector<std::string> tags = ManTags(page, mode.man_section);
    EXPECT_EQ(tags, expected) << "man/mimeinfo.1, .SH " << mode.man_section
                              << ": one .TP entry per option, headed as above";
  }
}

// The words of the completion's list of options: the first one for one
// message, the second for the batch.
std::vector<std::vector<std::string>> CompletionLists(const std::string& script) {
  std::vector<std::vector<std::string>> lists;
  const std::string lead = "options='";
  for (std::size_t at = script.find(lead); at != std::string::npos;
       at = script.find(lead, at + 1)) {
    const std::size_t start = at + lead.size();
    lists.push_back(
        Words(std::string_view(script).substr(start, script.find('\'', start) - start)));
  }
  return lists;
}

TEST(MimeinfoOptions, CompletionOffersEveryOptionOfEachModeInOrder) {
  const std::vector<std::vector<std::string>> lists =
      CompletionLists(SourceFile("completion/mimeinfo"));
  ASSERT_EQ(lists.size(), 2u) << "completion/mimeinfo: two lists, options='...'";
  for (std::size_t i = 0; i < 2; ++i) {
    const TMode& mode = kModes[i];
    SCOPED_TRACE(mode.label);
    std::vector<std::string> expected;
    for (const TOption& o : mode.table.Options) {
      if (o.Short != 0) expected.push_back(std::string("-") + o.Short);
      if (!o.Name.empty())
        expected.push_back("--" + std::string(o.Name) +
                           (o.Argument == TArgument::kNone ? "" : "="));
    }
    // One message's list leads to the batch too.
    if (&mode.table == &SingleMessageTable()) expected.push_back("--jsonl");
    std::string line;
    for (const std::string& word : expected) line += (line.empty() ? "" : " ") + word;
    EXPECT_EQ(lists[i], expected) << "completion/mimeinfo, list " << i + 1 << ": '" << line << "'";
  }
}

// The arms of `case $prev in`: each pattern with the body that completes it.
std::vector<std::pair<std::string, std::string>> CompletionArms(const std::string& script) {
  std::vector<std::pair<std::string, std::string>> arms;
  const std::vector<std::string> lines = Lines(script);
  bool inside = false;
  std::vector<std::string> patterns;
  std::string body;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = Words(line);
    if (words == std::vector<std::string>{"case", "$prev", "in"}) {
      inside = true;
      continue;
    }
    if (!inside || words.empty() || words[0][0] == '#') continue;
    if (words[0] == "esac") break;
    if (patterns.empty()) {
      for (const std::string& word : words)
        if (word != "|")
          patterns.push_back(word.back() == ')' ? word.substr(0, word.size() - 1) : word);
      continue;
    }
    if (words[0] == ";;") {
      for (const std::string& pattern : patterns) arms.emplace_back(pattern, body);
      patterns.clear();
      body.clear();
      continue;
    }
    body += line + "\n";
  }
  return arms;
}

TEST(MimeinfoOptions, CompletionCompletesEveryValueAsTheTableSays) {
  const auto arms = CompletionArms(SourceFile("completion/mimeinfo"));
  ASSERT_FALSE(arms.empty());
  std::set<std::string> known;
  for (const TMode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    for (const TOption& o : mode.table.Options) {
      std::vector<std::string> names;
      if (o.Short != 0) names.push_back(std::string("-") + o.Short);
      if (!o.Name.empty()) names.push_back("--" + std::string(o.Name));
      known.insert(names.begin(), names.end());
      if (o.Argument == TArgument::kNone) continue;
      std::string action;
      switch (o.Completion) {
        case TCompletion::kNothing:
          break;
        case TCompletion::kFile:
          action = "_filedir\n";
          break;
        case TCompletion::kDirectory:
          action = "_filedir -d\n";
          break;
        case TCompletion::kWords:
          action = "compgen -W '" + std::string(o.Words) + "' -- \"$cur\"";
          break;
        case TCompletion::kCharsetNames:
          action = "compgen -W \"$names\" -- \"$cur\"";
          break;
      }
      for (const std::string& name : names) {
        std::string body;
        for (const auto& [pattern, arm] : arms)
          if (pattern == name) body = arm;
        EXPECT_NE(body, "") << "completion/mimeinfo: no arm completes the value of " << name;
        if (o.Completion == TCompletion::kNothing)
          EXPECT_EQ(Words(body), std::vector<std::string>{"return"}) << name << ": " << body;
        else
          EXPECT_NE(body.find(action), std::string::npos)
              << name << ": " << body << "not " << action;
      }
    }
  }
  for (const auto& [pattern, arm] : arms)
    EXPECT_TRUE(known.count(pattern)) << "completion/mimeinfo: " << pattern << " is no option";
}

}  // namespace
}  // namespace mimesplit::cli
