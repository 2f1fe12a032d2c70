// The survival suite's runs of the mimesplit executable, as a user would
// run it, in a scratch directory of its own, measured: wall time and the
// peak resident memory of the child. The tests write their inputs straight
// to files.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace mimesplit::survival {

namespace fs = std::filesystem;
using test::StartSpawner;
using test::TScratchDir;

struct TToolRun {
  int exit_status = -1;  // -1 when the tool did not exit normally
  std::string out;       // what it printed
  double seconds = 0;
  double peak_mib = 0;
};

// The bytes of a file, or nothing when there is none.
inline std::string ReadFile(const fs::path& path) {
  return fs::exists(path) ? test::ReadFile(path) : std::string();
}

// Writes a file in large pieces, so a generator of many small pieces makes few
// system calls and holds at most one piece.
class TFileWriter {
 public:
  explicit TFileWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("cannot create " + path.string());
    buffer_.reserve(kPiece);
  }
  ~TFileWriter() { Close(); }
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  TFileWriter& operator<<(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kPiece) Flush();
    return *this;
  }
  void Close() {
    if (!file_) return;
    Flush();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      throw std::runtime_error("write failed");
    buffer_.clear();
  }
  std::FILE* file_;
  std::string buffer_;
};

// Runs the tool with one argument in dir under the C locale (system
// character set Windows-1252) and UTC. A run that takes longer than
// time_limit seconds (when given) is killed and has exit status -1. Another
// program of the project may stand in for mimesplit. With StartSpawner
// called first in main, the peak is the tool's alone; standard output is a
// pipe, so the directory may be made unwritable.
inline TToolRun RunTool(const fs::path& dir, const std::string& argument, double time_limit = 0,
                        const std::string& program = MIMESPLIT_BINARY) {
  const test::TRunResult run = test::RunProgram(program, {.args = {argument},
                                                          .dir = dir,
                                                          .env = {{"LC_ALL", "C"}, {"TZ", "UTC"}},
                                                          .time_limit = time_limit});
  return {run.status, run.out, run.seconds, run.peak_mib};
}

// The console text of a run that handled count text parts.
inline std::string DoneReport(long count) {
  return "\r\nDone. " + std::to_string(count) + " text/[something] -parts handled...\r\n\r\n";
}

// The console text of a run that failed after writing count files whole
// (count >= 0, with at least one text part taken up), or before taking up
// any text part (count < 0).
inline std::string FailureReport(long count) {
  std::string report = "\r\nSorry. Unable to complete the message parsing.\r\n";
  if (count < 0)
    report += "We were not able to handle any text/[something] -parts of the message.\r\n";
  else
    report += "We were able to handle " + std::to_string(count) +
              " text/[something] -parts of the message.\r\n";
  return report + "\r\n";
}

}  // namespace mimesplit::survival
