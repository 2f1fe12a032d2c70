// Running the mimesplit executable as a user would, in a scratch directory of
// its own, and measuring it: wall time and the peak resident memory of the
// child from wait4. The child's peak includes what the test process held
// when it forked, so the tests write their inputs straight to files and keep
// nothing big in memory while the tool runs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mimesplit::survival {

namespace fs = std::filesystem;

struct TToolRun {
  int exit_status = -1;  // -1 when the tool did not exit normally
  std::string out;       // what it printed
  double seconds = 0;
  double peak_mib = 0;
};

// A fresh scratch directory, removed with everything in it at the end.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "mimesplit-survival-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const fs::path& Path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
// character set Windows-1252) and UTC.
// Standard output goes to a file of its own outside dir, which may be made
// unwritable.
inline TToolRun RunTool(const fs::path& dir, const std::string& argument) {
  std::string out_path = (fs::temp_directory_path() / "mimesplit-stdout-XXXXXX").string();
  const int out_fd = mkstemp(out_path.data());
  if (out_fd < 0) throw std::runtime_error("mkstemp failed");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (dup2(out_fd, 1) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    execl(MIMESPLIT_BINARY, MIMESPLIT_BINARY, argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  TToolRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(out_fd);
  run.out = ReadFile(out_path);
  std::error_code ignored;
  fs::remove(out_path, ignored);
  return run;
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
