#include <algorithm>
#include <cstdio>

#include <app/cli/charset_option.h>
#include <app/cli/command_line.h>

#ifndef MIMESPLIT_VERSION
#define MIMESPLIT_VERSION "0.1.0"
#endif

namespace mimesplit::cli {
namespace {

int HasArg(TArgument argument) {
  switch (argument) {
    case TArgument::kNone:
      return no_argument;
    case TArgument::kRequired:
      return required_argument;
    case TArgument::kOptional:
      return optional_argument;
  }
  return no_argument;
}

const TOption* FindByCode(const TOptionTable& table, int code) {
  for (const TOption& o : table.Options)
    if (o.Code == code) return &o;
  return nullptr;
}

int Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

// Appends text's lines, the first after the label, the others at column.
void AppendRow(std::string_view label, std::string_view text, std::size_t column,
               const TLayout& layout, std::string* out) {
  *out += label;
  if (label.size() + layout.MinGap <= column) {
    out->append(column - label.size(), ' ');
  } else if (layout.OwnLine) {
    *out += '\n';
    out->append(column, ' ');
  } else {
    *out += "  ";
  }
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    *out += text.substr(start, end - start);
    *out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
    out->append(column, ' ');
  }
}

}  // namespace

std::string OptionLabel(const TOption& option) {
  std::string label;
  if (option.Short != 0) {
    label += '-';
    label += option.Short;
    if (!option.Name.empty()) label += ", ";
  }
  if (!option.Name.empty()) label += "--" + std::string(option.Name);
  if (option.Argument == TArgument::kRequired) label += " " + std::string(option.Value);
  if (option.Argument == TArgument::kOptional) label += " [" + std::string(option.Value) + "]";
  return label;
}

std::string HelpText(const TOptionTable& table) {
  const TLayout& layout = table.Layout;
  std::string text(table.Head);
  const std::span<const TOption> options = table.Options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const TOption& option = options[i];
    if (option.Help.empty()) continue;
    if (option.Group.empty()) {
      const std::string indent = option.Short != 0 ? "  " : std::string(layout.LongIndent);
      AppendRow(indent + OptionLabel(option), option.Help, layout.Column, layout, &text);
      continue;
    }
    // A group: its label before the first row, blanks before the others,
    // every text two blanks after the longest of the group's options.
    std::size_t end = i;
    std::size_t widest = 0;
    for (; end < options.size() && options[end].Group == option.Group; ++end)
      widest = std::max(widest, OptionLabel(options[end]).size());
    const std::string head = "  " + std::string(option.Group) + ": ";
    const std::size_t column = head.size() + widest + 2;
    for (std::size_t row = i; row < end; ++row) {
      const std::string indent = row == i ? head : std::string(head.size(), ' ');
      AppendRow(indent + OptionLabel(options[row]), options[row].Help, column, layout, &text);
    }
    i = end - 1;
  }
  text += table.Tail;
  return text;
}

int UsageError(const TOptionTable& table, std::string_view message) {
  std::fprintf(stderr, "mimeinfo: %.*s\nTry '%.*s' for more information.\n",
               static_cast<int>(message.size()), message.data(),
               static_cast<int>(table.HelpCommand.size()), table.HelpCommand.data());
  return kExitUsage;
}

TOptionParser::TOptionParser(const TOptionTable& table, int argc, char** argv)
    : table_(table), argc_(argc), argv_(argv) {
  // The leading ':' makes a missing value come back as ':', told apart from
  // an unknown option.
  short_options_ = ":";
  for (const TOption& o : table.Options) {
    if (o.Short != 0) {
      short_options_ += o.Short;
      if (o.Argument == TArgument::kRequired) short_options_ += ':';
      if (o.Argument == TArgument::kOptional) short_options_ += "::";
    }
    if (!o.Name.empty())
      long_options_.push_back({o.Name.data(), HasArg(o.Argument), nullptr, o.Code});
  }
  long_options_.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // the messages are ours
  // 0, not 1: glibc then forgets a parse before this one wholly (the tests
  // parse many command lines in one process).
  optind = 0;
}

int TOptionParser::Fail(std::string_view message) {
  status_ = UsageError(table_, message);
  return kExit;
}

const char* TOptionParser::TakeNextArgument() {
  if (optind >= argc_) return nullptr;
  const std::string_view next = argv_[optind];
  if (next.size() > 1 && next[0] == '-') return nullptr;
  return argv_[optind++];
}

int TOptionParser::Operands() const { return optind; }

int TOptionParser::Next() {
  for (;;) {
    value_ = nullptr;
    const int code =
        getopt_long(argc_, argv_, short_options_.c_str(), long_options_.data(), nullptr);
    if (code == -1) return kEnd;
    value_ = optarg;
    switch (code) {
      case kOptHelp:
        status_ = Print(HelpText(table_));
        return kExit;
      case kOptVersion:
        status_ = Print("mimeinfo " MIMESPLIT_VERSION "\n");
        return kExit;
      case kOptCharset:
        charset_ = CharsetFromOptionName(optarg);
        if (!charset_) return Fail(UnknownCharsetOptionMessage(optarg));
        break;
      case kOptCharsets: {
        const std::optional<TConversion> conversion = ConversionFromOptionName(optarg);
        if (!conversion) return Fail("--charsets takes all or builtin, not " + std::string(optarg));
        conversion_ = *conversion;
        break;
      }
      case ':':
        return Fail(TypedName(optopt) + " needs a value");
      case '?': {
        // A long option given a value it does not take comes back with its
        // code; any other unknown option with its letter, or 0.
        const TOption* known = FindByCode(table_, optopt);
        if (known != nullptr && known->Argument == TArgument::kNone && optopt > 255)
          return Fail(TypedName(optopt) + " takes no value");
        if (optopt > 0 && optopt < 256)
          return Fail(std::string("unknown option -") + static_cast<char>(optopt));
        return Fail("unknown option " + std::string(argv_[optind - 1]));
      }
      default:
        return code;
    }
  }
}

std::string TOptionParser::TypedName(int code) const {
  const TOption* o = FindByCode(table_, code);
  const std::string_view typed = argv_[optind - 1];
  if (o != nullptr && !o->Name.empty() && (o->Short == 0 || typed.starts_with("--")))
    return "--" + std::string(o->Name);
  return std::string("-") + static_cast<char>(code);
}

}  // namespace mimesplit::cli
