// The text a person reads in an HTML part, as plain lines: what a mail
// reader shows when it has no browser. Linear in the length of the input;
// never fails and never throws on any input (memory running out aside).
//
// The HTML is read by libxml2's HTML parser, chosen over gumbo (the other
// HTML parser Debian packages): libxml2 has security maintenance upstream and
// in Debian, recovers from broken markup as its everyday case, reads
// without building a tree (events, so memory stays what the text needs),
// and its costs were measured on hostile input. gumbo's upstream stopped
// in 2016 and its repository is archived; it builds the whole tree, and
// Debian 12's version (0.10.1) has no limit on nesting.
//
// The layout, close to what a browser shows:
//  - white space (space, tab, line feed, form feed) collapses to one space,
//    and goes at the start and end of a line; a no-break space is a space
//    that does not collapse; no line ends in white space;
//  - paragraphs, headings, lists, tables, quotes, <pre> and <hr> stand as
//    blocks separated by one blank line; other blocks (<div>, <li>, <tr>,
//    <dt>, <dd>, ...) start a line of their own; <br> ends a line; never
//    more than one blank line in a row, none at the start or the end;
//  - list items as "- item" and "1. item" (<ol start> and <li value>
//    counted), nested lists indented under the text of their item, at most
//    kHtmlMaxIndent columns of indentation and quoting however deep;
//  - <blockquote> lines begin with "> ";
//  - table rows as lines, the cells of a row that hold text joined by " | ";
//  - a link as "text <url>" (the url without the tabs and line breaks an
//    attribute wrapped over lines holds), or the url alone when the text is the url
//    (or, for mailto:, the address) or empty; links to "#..." and
//    javascript: show their text only;
//  - an image as its alt text;
//  - <pre> as written: its spaces and line breaks stay (the line feed
//    right after <pre> goes, as in a browser);
//  - entities and character references decoded; <head>, <title>,
//    <script>, <style>, <template>, <iframe> and comments dropped.
//
// The input is UTF-8: any byte that does not belong to a well-formed
// sequence, and every NUL, becomes U+FFFD (one per maximal ill-formed
// piece), so the output is always valid UTF-8; CR LF and a lone CR read as a
// line feed; a charset named in a <meta> is not heeded (the caller
// converted already). The parser drops C0 control characters other than tab
// and line feed (ESC among them) and references to no character; all else
// passes through, C1 controls and bidirectional marks included: making the
// text safe for a terminal is the caller's job.
//
// Bounds on hostile markup, so that time stays linear in the input (the
// parser looks at every open element for each end tag that matches none,
// and at every earlier attribute of a tag for each attribute): elements
// nested more than kHtmlMaxDepth deep are closed there and a fresh parse
// goes on with the rest (its text all kept, the layout of the nesting
// flattened, the rest read in pieces that end before a '<'); a tag with
// more than kHtmlMaxAttributes attributes loses the ones past that number
// (no text is in them). libxml2's own limits on huge texts and deep trees
// concern the tree it is not asked to build here, so documents of any size
// and depth are read to their end. Safe to call from several threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mimesplit {

inline constexpr std::size_t kHtmlMaxDepth = 256;
inline constexpr std::size_t kHtmlMaxAttributes = 256;
inline constexpr std::size_t kHtmlMaxIndent = 64;

struct THtmlTextOptions {
  // Shows links as "text <url>"; off, a link is its text alone.
  bool ShowLinks = true;
};

// The readable text of html_utf8, lines ended by '\n' (none after the last).
std::string HtmlToText(std::string_view html_utf8, const THtmlTextOptions& options = {});

}  // namespace mimesplit
