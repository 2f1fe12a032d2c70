// The structured header values that name people and messages: address lists
// (From, To, Cc, Bcc, Reply-To, Sender and their Resent- forms) read into
// mailboxes, and message-id lists (Message-ID, In-Reply-To, References) read
// into ids. Both take the value of one field, unfolded, without its name and
// colon, and never fail: what cannot be read as an address is kept as a name,
// what cannot be read as an id is dropped (it is a phrase or a comment). Each
// reads its value once from left to right, counting nested comments rather
// than descending into them: time linear in the length of the value, memory
// that of the results and of the one entry being read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit {

// One mailbox of an address list.
//
// Address is local@domain as a reader writes it: comments and white space
// between its pieces removed; the local part's words joined by single dots
// (the old form `John . Doe` is `John.Doe`); the local part in double quotes,
// `"` and `\` escaped with a backslash, exactly when it is not a plain
// dot-separated run of atom characters (so `"joe"@x` is `joe@x` and
// `"a b"@x` stays quoted); a domain literal kept in its brackets with its
// unescaped white space removed. A route before it (`<@r1,@r2:a@b>`) is
// dropped. `<postmaster>` gives an address without `@`. Bytes of 128 and up
// are kept as they stand (UTF-8 local parts and domains).
//
// Name is the display name: quoted strings unquoted, backslash escapes
// resolved, comments left out, every run of blanks, tabs, CRs and LFs one
// blank, no blank at either end, and then encoded words decoded into the set
// asked for, as TMessageHeader decodes From, inside quoted strings too, since
// mailers put them there. Bytes outside encoded words are not converted, so
// UTF-8 written raw stays UTF-8. A mailbox without a display name takes its
// comments as the name, in order, one blank between them (`a@b (Joe)` is Joe;
// a nested comment keeps its inner parentheses).
//
// An empty Address means the piece was not an address: Name then holds the
// piece whole, as written from its first to its last byte (comments and
// quotes included), only its white space collapsed and its encoded words
// decoded. A display name alone (`To: Undisclosed recipients`), a lone `<`,
// `<>`, an unclosed quoted string or domain literal, `a@b@c` are such pieces.
struct TMailbox {
  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

  std::string Name;
  std::string Address;
  // Index into TAddressList::Groups of the group this mailbox was listed in,
  // or kNoGroup.
  std::size_t Group = kNoGroup;
};

struct TAddressList {
  std::vector<TMailbox> Mailboxes;
  // The names of the groups (`team: a@b, c@d;`), decoded as a display name
  // is, in order; a group without members (`undisclosed-recipients:;`) is
  // here all the same.
  std::vector<std::string> Groups;
};

// The mailboxes of an address list, in order, and its groups. Mailboxes are
// separated by commas; a semicolon outside a group separates them too, and a
// missing comma is supplied where nothing else can be meant: after `>` and
// after a complete addr-spec followed by a word (`a@b c@d`, `<a@b> <c@d>`).
// Words before a bare addr-spec are its name (`Joe Smith joe@x`). A group
// runs from the colon after its name to its `;`, or to the end of the value
// when that is missing. Empty entries (`a@b,,c@d`, a list of only commas, an
// empty value, an entry of only comments) give no mailbox. Encoded words are
// converted into target; the second form chooses the conversion as
// DecodeEncodedWords does (kBuiltin is the first form).
TAddressList ParseAddressList(std::string_view value, TCharsetId target);
TAddressList ParseAddressList(std::string_view value, TCharsetId target, TConversion mode);

// The ids of a msg-id list (In-Reply-To, References), in order, each without
// its angle brackets and with the white space and comments inside it
// removed; a quoted string inside an id is kept as written, quotes included.
// Anything between ids (phrases of old mailers, such as `Your message of
// ...`, and comments) is skipped. An id whose `>` is missing runs to the end of
// the value; a `<` inside an unclosed id starts the id again; `<>` gives
// nothing. A value with no `<` at all is read as ids written bare: each word
// between blanks and comments that holds an `@` is an id (a quoted string
// is a piece of its word, blanks and all).
std::vector<std::string> ParseMessageIds(std::string_view value);

// The id of a Message-ID value: the first id ParseMessageIds finds; when it
// finds none, the value without its comments, white space collapsed and
// trimmed (an id written without brackets or `@`, kept as it stands). Empty
// when the value holds nothing else.
std::string ParseMessageId(std::string_view value);

}  // namespace mimesplit
