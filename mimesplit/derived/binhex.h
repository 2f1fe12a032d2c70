// BinHex 4.0, the Macintosh's file-in-text (application/mac-binhex40): a
// header (name, type, creator, Finder flags, fork lengths), the data fork and
// the resource fork, each with its CRC, run-length packed and written in a
// 6-bit alphabet between two colons.
//
// The data fork is the file: it is what a derived part shows and saves. The
// resource fork is Macintosh metadata (icons, old code) that only a Mac
// reads; it is given apart, for a caller that keeps it (as AppleDouble
// would), and is usually empty.
//
// Reading starts after the "(This file must be converted with BinHex" line
// when the text has one, at the first colon that begins a line (leading
// blanks allowed) after it. Blanks and line breaks between the characters
// are skipped; any other byte outside the alphabet is skipped with a
// kBadCharacter problem. Each of the three CRCs (CRC-CCITT as XMODEM
// computes it) is checked: a mismatch is a problem, the bytes are kept. A
// text that ends early keeps what it gave with a kTruncated problem.
//
// Linear in the length of the text, one pass, never throws. A declared fork
// length reserves nothing: the forks hold what the text decodes to, at most
// 96 bytes per character of text (runs of one byte packed in two).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/problems.h>

namespace mimesplit {

struct TBinHexFile {
  // Whether the text holds a BinHex start at all; when not, nothing else is
  // set and Problems holds one kNotFound.
  bool Found = false;
  // The Macintosh file name, 1 to 63 bytes in the format (hostile: any bytes,
  // a ":" or "/" among them); the caller makes a file name of it.
  std::string Name;
  // The 4-byte file type and creator codes ("TEXT", "ttxt"), empty when the
  // header was cut short.
  std::string Type;
  std::string Creator;
  uint16_t Flags = 0;
  // The lengths the header declares; the forks hold fewer bytes when the
  // text ends early.
  uint32_t DataLength = 0;
  uint32_t ResourceLength = 0;
  std::string DataFork;
  std::string ResourceFork;
  // Offsets in the problems are offsets in the text.
  std::vector<TDecodeProblem> Problems;
};

TBinHexFile DecodeBinHex(std::string_view text);

}  // namespace mimesplit
