// The facts this system takes from its host: the 8-bit code page and whether
// the locale is UTF-8, the local offset from UTC, the time separator, the
// terminals, processors and descriptor limit, hints to the allocator, and
// whole-file input and output.
//
// Everything that differs between operating systems lives behind this header,
// files.h (files made inside a directory, standard input) and directory.h
// (directory listings, files read in bounded pieces), so a port replaces
// this folder's sources alone. Nothing here knows about mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mimesplit::platform {

// The number of the system's 8-bit code page, asked anew on every call.
// On POSIX it comes from the codeset of the process locale (the program calls
// setlocale(LC_ALL, "") at start): one to five digits, bare or after "CP",
// "CP-", "WINDOWS" or "WINDOWS-" in any case, give their number ("CP1251",
// "windows-1251" and "1251" give 1251); every other codeset, UTF-8 and
// ANSI_X3.4-1968 included, gives 1252.
int SystemCodePage();

// The code page named by a locale codeset, by the rule above.
int CodePageFromCodeset(std::string_view codeset);

// True when the locale's codeset is UTF-8 (what a terminal shows).
bool LocaleIsUtf8();

// True when the descriptor fd (0 standard input, 1 output, 2 error) is a
// terminal: a person is there, who reads a progress line and types no mail.
bool IsTerminal(int fd);

// The width in columns of the terminal on fd, as the terminal says now;
// std::nullopt when fd is no terminal or its width is unknown (a terminal
// that says 0).
std::optional<unsigned> TerminalColumns(int fd);

// The processors online now, at least 1.
unsigned OnlineProcessors();

// Raises the soft limit of open descriptors to the hard one, for a program
// that keeps a file or folder open per thread and per task in flight; the
// usual soft limit of 1024 is a historical default, not a policy. Returns
// the soft limit then in force (UINT64_MAX when unlimited, 0 when it cannot
// be asked).
uint64_t RaiseOpenFileLimit();

// The local offset from UTC at this moment, in minutes, positive east of UTC.
// TZ is honoured. Where the offset cannot be had, 0 (UTC) is returned.
int32_t LocalUtcOffsetMinutes();

// The separator between hours, minutes and seconds: ":", since a POSIX locale
// names none (its time formats are patterns, not a separator).
std::string_view TimeSeparator();

// Seams for tests: make SystemCodePage and LocalUtcOffsetMinutes return a
// fixed value until reset with std::nullopt. They exist so tests need no
// installed locale or zone.
void SetCodePageForTesting(std::optional<int> code_page);
void SetUtcOffsetForTesting(std::optional<int32_t> minutes);

// For a program that runs once and exits: memory freed is kept for reuse
// instead of being handed back to the system and faulted in again (a tree of
// parts is built, destroyed and built again). A no-op where unsupported.
void KeepFreedMemory();

// Gives s room for at least size bytes, as s.reserve(size) does, and when
// that room is a large block (a few MiB or more) asks the system to back its
// 2 MiB-aligned interior with huge pages: a body of many megabytes is then
// faulted in and zeroed in a few hundred steps instead of tens of thousands.
// Call it before the room is first written. Only a hint: a no-op where
// unsupported, and the bytes of s are as they were.
void ReserveLarge(std::string& s, std::size_t size);

// True when the path names something that exists and is not a directory; a
// FIFO, a device such as /dev/stdin, or a regular file all count.
bool IsExistingFile(const std::string& path);

// Reads every byte of the file. Throws std::system_error when the file cannot
// be opened or read.
std::string ReadWholeFile(const std::string& path);

// The same without a copy into a std::string. The bytes are read into memory
// of their own, never mapped from the file, so no later change of the file can
// touch them: a file truncated while it is read gives the bytes read so far.
// Room comes as it is filled, so a sparse file costs what is read of it. The
// bytes live as long as data.
struct TFileBytes {
  std::shared_ptr<const char> data;
  std::size_t size = 0;
};
// With stop_at_nul, reading stops at the first NUL byte, the last byte given
// (an endless stream of them, or a sparse file's hole, ends at once).
TFileBytes ReadFileBytes(const std::string& path, bool stop_at_nul = false);

// Puts the bytes under path: they go into a new file beside it, which is
// then renamed over the name, so a hard link or any other name of an old file
// keeps its bytes. A regular file at path is replaced (its permission bits
// carry over); a symbolic link at path is not followed and anything but a
// regular file (a FIFO, a device, a directory) is refused untouched. When a
// write fails, nothing is left under the name, so no cut file stays. Throws
// std::system_error when the file cannot be created or written whole.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// WriteWholeFile in steps, for bytes that come in blocks: Open checks the name
// (no link followed, a regular file or nothing) and makes the new file, Write
// adds bytes, Finish closes it and renames it over the name. The name is
// untouched until Finish. A Write or Finish that fails removes the new file
// and the old one the name held, and throws, as does going away unfinished
// (an exception between blocks): no cut file is ever left, and none from an
// earlier run that would read as this one's. A run killed while writing
// leaves a hidden ".tmp-" file beside the name. Each step throws
// std::system_error with WriteWholeFile's words.
class TFileWriter {
 public:
  TFileWriter() = default;
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  void Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Write(std::string_view bytes);
  void Finish();

 private:
  // Closes and removes the new file and the old one, each only when its name
  // still holds the file seen.
  void Abandon();
  void CloseDirectory();

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string path_;
  std::string name_;       // path's last component, in dir_fd_
  std::string temporary_;  // the new file's name, in dir_fd_
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  // The regular file the name held at Open, when it held one.
  bool had_old_ = false;
  std::uint64_t old_device_ = 0;
  std::uint64_t old_inode_ = 0;
};

}  // namespace mimesplit::platform
