#include <array>
#include <cstdio>

#include <mimesplit/derived/binhex.h>
#include <mimesplit/derived/internal/checksums.h>

namespace mimesplit {
namespace {

using derived_internal::Crc16Update;

constexpr std::string_view kAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
constexpr std::string_view kMarker = "(This file must be converted with BinHex";

// Values 0 to 63; kSkip for the blanks and line breaks between characters,
// kEnd for the closing colon, kBad for every other byte.
constexpr uint8_t kSkip = 0xFD, kEnd = 0xFE, kBad = 0xFF;
constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kBad);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  for (char c : {' ', '\t', '\r', '\n'}) t[static_cast<unsigned char>(c)] = kSkip;
  t[':'] = kEnd;
  return t;
}();

constexpr uint8_t kRunMark = 0x90;

// Where the encoded characters start: just past the colon that begins a
// line, from the marker line on when there is one; npos when there is none.
std::size_t FindStart(std::string_view text) {
  std::size_t pos = 0;
  if (const std::size_t marker = text.find(kMarker); marker != std::string_view::npos) {
    pos = marker + kMarker.size();
    // The start follows on a later line.
    const std::size_t eol = text.find_first_of("\r\n", pos);
    pos = eol == std::string_view::npos ? text.size() : eol;
  }
  bool line_start = pos == 0 || text[pos - 1] == '\n' || text[pos - 1] == '\r';
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\n' || c == '\r') {
      line_start = true;
    } else if (line_start && c == ':') {
      return pos + 1;
    } else if (c != ' ' && c != '\t') {
      line_start = false;
    }
  }
  return std::string_view::npos;
}

uint32_t BigEndian(std::string_view bytes, std::size_t at, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

std::string Hex16(uint16_t v) {
  std::array<char, 8> buf{};
  std::snprintf(buf.data(), buf.size(), "%04x", v);
  return buf.data();
}

// Takes the run-length-unpacked bytes one at a time, header, data fork and
// resource fork in turn, each followed by its CRC.
class TForkReader {
 public:
  explicit TForkReader(TBinHexFile& file) : File_(file) {}

  bool Done() const { return Stage_ == kDone; }

  // at: the offset of the character the byte came from, for a problem.
  void Put(uint8_t b, std::size_t at) {
    switch (Stage_) {
      case kHeader:
        Header_.push_back(static_cast<char>(b));
        if (Header_.size() == 1) HeaderSize_ = b + kHeaderFixed + 2;
        if (Header_.size() + 2 <= HeaderSize_) Crc_ = Crc16Update(Crc_, b);
        if (Header_.size() == HeaderSize_) EndHeader(at);
        break;
      case kFork:
        Fork().push_back(static_cast<char>(b));
        Crc_ = Crc16Update(Crc_, b);
        if (Fork().size() == ForkLength()) Stage_ = kForkCrc;
        break;
      case kForkCrc:
        Stored_ = static_cast<uint16_t>(Stored_ << 8 | b);
        if (++CrcBytes_ == 2) EndFork(at);
        break;
      case kDone:
        break;
    }
  }

  // The text ends or the closing colon comes before all was read.
  void Cut(std::size_t at) {
    static constexpr std::array<std::string_view, 2> kForks = {"data fork", "resource fork"};
    if (Stage_ == kDone) return;
    const std::string_view where = Stage_ == kHeader ? "header" : kForks[InResource_ ? 1 : 0];
    File_.Problems.push_back(
        {TDecodeProblemKind::kTruncated, at, "the text ends inside the " + std::string(where)});
    Stage_ = kDone;
  }

 private:
  // Name length, version, type, creator, flags, two lengths (not counting
  // the name), then the 2-byte CRC.
  static constexpr std::size_t kHeaderFixed = 1 + 1 + 4 + 4 + 2 + 4 + 4;
  enum TStage { kHeader, kFork, kForkCrc, kDone };

  std::string& Fork() { return InResource_ ? File_.ResourceFork : File_.DataFork; }
  uint32_t ForkLength() const { return InResource_ ? File_.ResourceLength : File_.DataLength; }

  void CheckCrc(std::string_view what, std::size_t at) {
    if (Stored_ == Crc_) return;
    File_.Problems.push_back(
        {TDecodeProblemKind::kChecksumMismatch, at,
         std::string(what) + " CRC declares " + Hex16(Stored_) + ", computed " + Hex16(Crc_)});
  }

  void StartFork() {
    Crc_ = 0;
    Stored_ = 0;
    CrcBytes_ = 0;
    Stage_ = ForkLength() == 0 ? kForkCrc : kFork;
  }

  void EndHeader(std::size_t at) {
    const std::string_view h = Header_;
    const std::size_t n = static_cast<uint8_t>(h[0]);
    if (n < 1 || n > 63)
      File_.Problems.push_back({TDecodeProblemKind::kBadField, at,
                                "name length " + std::to_string(n) + " outside 1 to 63"});
    File_.Name = std::string(h.substr(1, n));
    std::size_t i = 1 + n + 1;  // the version byte is always 0 and says nothing
    File_.Type = std::string(h.substr(i, 4));
    File_.Creator = std::string(h.substr(i + 4, 4));
    File_.Flags = static_cast<uint16_t>(BigEndian(h, i + 8, 2));
    File_.DataLength = BigEndian(h, i + 10, 4);
    File_.ResourceLength = BigEndian(h, i + 14, 4);
    Stored_ = static_cast<uint16_t>(BigEndian(h, i + 18, 2));
    CheckCrc("header", at);
    Header_.clear();
    Header_.shrink_to_fit();
    StartFork();
  }

  void EndFork(std::size_t at) {
    CheckCrc(InResource_ ? "resource fork" : "data fork", at);
    if (InResource_) {
      Stage_ = kDone;
      return;
    }
    InResource_ = true;
    StartFork();
  }

  TBinHexFile& File_;
  TStage Stage_ = kHeader;
  std::string Header_;
  std::size_t HeaderSize_ = SIZE_MAX;
  bool InResource_ = false;
  uint16_t Crc_ = 0;
  uint16_t Stored_ = 0;
  int CrcBytes_ = 0;
};

}  // namespace

TBinHexFile DecodeBinHex(std::string_view text) {
  TBinHexFile file;
  const std::size_t start = FindStart(text);
  if (start == std::string_view::npos) {
    file.Problems.push_back(
        {TDecodeProblemKind::kNotFound, 0, "no line begins with the BinHex start colon"});
    return file;
  }
  file.Found = true;
  TForkReader reader(file);
  uint32_t bits = 0;
  int nbits = 0;
  bool run_mark = false;
  uint8_t last = 0;
  bool bad_seen = false;
  std::size_t pos = start;
  for (; pos < text.size() && !reader.Done(); ++pos) {
    const uint8_t v = kValues[static_cast<unsigned char>(text[pos])];
    if (v == kSkip) continue;
    if (v == kEnd) break;
    if (v == kBad) {
      if (!bad_seen)
        file.Problems.push_back({TDecodeProblemKind::kBadCharacter, pos,
                                 "a byte outside the BinHex alphabet, skipped"});
      bad_seen = true;
      continue;
    }
    bits = (bits << 6 | v) & 0xFFFFFF;
    nbits += 6;
    if (nbits < 8) continue;
    nbits -= 8;
    const uint8_t b = static_cast<uint8_t>(bits >> nbits);
    // 0x90 n repeats the last byte to n in all; 0x90 0 is a 0x90 of its own.
    if (run_mark) {
      run_mark = false;
      if (b == 0) {
        last = kRunMark;
        reader.Put(kRunMark, pos);
      } else {
        for (int k = 1; k < b && !reader.Done(); ++k) reader.Put(last, pos);
      }
    } else if (b == kRunMark) {
      run_mark = true;
    } else {
      last = b;
      reader.Put(b, pos);
    }
  }
  reader.Cut(pos);
  return file;
}

}  // namespace mimesplit
