// The work of mimesplit on one message, without its console: every text
// child of the root part decoded into the system character set and written to
// a file of its own. A caller (mimesplit for its one argument, a batch of
// messages one by one) turns the result into its sentences.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace mimesplit {

struct TSplitResult {
  // Text children reached: counted once a body is decoded, before its file
  // is written.
  int32_t TextParts = 0;
  // Files written whole. A failure while decoding or writing the n-th text
  // body leaves n - 1.
  int32_t FilesWritten = 0;
  bool Failed = false;
  // What ended the job when it failed (std::rethrow_exception gives it back):
  // std::system_error for a file that cannot be read or written, TMimeError
  // for a date that does not exist, std::bad_alloc. Null on success.
  std::exception_ptr Failure;
};

// Reads the message at path and writes its n-th text child (n from 1) to
// base + "." + n + ".htm" when its subtype is html (any letter case), else
// + ".txt", replacing a regular file of that name (through a new file
// renamed over it, so another name of the old file keeps its bytes); a name
// that holds anything else (a link, a FIFO, a directory) fails the job. A
// failure stops it at once: the files before stay whole, the one being
// written is removed.
// A message whose root is a single part writes nothing. Never throws and
// writes nothing to the console.
TSplitResult SplitMessage(const std::string& path, const std::string& base);

}  // namespace mimesplit
