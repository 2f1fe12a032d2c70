// Running the mimesplit executable as a user would, in a scratch directory of
// its own, and measuring it: wall time and the peak resident memory of the
// child from wait4. The tests write their inputs straight to files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
namespace detail {

struct TRequest {
  double time_limit;  // seconds; 0 for none
  char program[4096];
  char dir[4096];
  char argument[1024];
  char out_path[4096];
};
struct TReply {
  int status;
  long maxrss_kib;
  double seconds;
};

inline void CopyInto(char* target, std::size_t size, const std::string& text) {
  if (text.size() >= size) throw std::runtime_error("path too long: " + text);
  std::memcpy(target, text.c_str(), text.size() + 1);
}

// Runs one request in a child of the calling process and waits for it.
inline TReply Spawn(const TRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {-2, 0, 0};
  if (pid == 0) {
    const int fd = open(request.out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || chdir(request.dir) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    execl(request.program, request.program, request.argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, request.time_limit > 0 ? WNOHANG : 0, &usage);
    if (done == pid) break;
    if (done != 0) return {-2, 0, 0};
    const double so_far =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (so_far > request.time_limit) kill(pid, SIGKILL);
    usleep(10000);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss, seconds};
}

// A child forked before the tests hold any memory, which forks the tool for
// them: a forked child starts with its parent's resident pages, and the
// kernel counts those in its peak.
struct TSpawner {
  int requests = -1;
  int replies = -1;
};
inline TSpawner& Spawner() {
  static TSpawner spawner;
  return spawner;
}

inline bool ReadWhole(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool WriteWhole(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace detail

// Starts the spawner; call first thing in main. Without it RunTool forks
// from the test process itself, and the peak it reports includes the test's
// own memory.
inline void StartSpawner() {
  int requests[2], replies[2];
  if (pipe(requests) != 0 || pipe(replies) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(requests[1]);
    close(replies[0]);
    static detail::TRequest request;
    while (detail::ReadWhole(requests[0], &request, sizeof request)) {
      const detail::TReply reply = detail::Spawn(request);
      if (!detail::WriteWhole(replies[1], &reply, sizeof reply)) break;
    }
    _exit(0);
  }
  close(requests[0]);
  close(replies[1]);
  detail::Spawner() = {requests[1], replies[0]};
}

// Runs the tool with one argument in dir under the C locale (system
// character set Windows-1252) and UTC. Standard output goes to a file of its
// own outside dir, which may be made unwritable. A run that takes longer than
// time_limit seconds (when given) is killed and has exit status -1. Another
// program of the project may stand in for mimesplit.
inline TToolRun RunTool(const fs::path& dir, const std::string& argument, double time_limit = 0,
                        const std::string& program = MIMESPLIT_BINARY) {
  std::string out_path = (fs::temp_directory_path() / "mimesplit-stdout-XXXXXX").string();
  const int out_fd = mkstemp(out_path.data());
  if (out_fd < 0) throw std::runtime_error("mkstemp failed");
  close(out_fd);
  auto request = std::make_unique<detail::TRequest>();
  request->time_limit = time_limit;
  detail::CopyInto(request->program, sizeof request->program, program);
  detail::CopyInto(request->dir, sizeof request->dir, dir.string());
  detail::CopyInto(request->argument, sizeof request->argument, argument);
  detail::CopyInto(request->out_path, sizeof request->out_path, out_path);
  detail::TReply reply{};
  const detail::TSpawner& spawner = detail::Spawner();
  if (spawner.requests < 0) {
    reply = detail::Spawn(*request);
  } else if (!detail::WriteWhole(spawner.requests, request.get(), sizeof *request) ||
             !detail::ReadWhole(spawner.replies, &reply, sizeof reply)) {
    throw std::runtime_error("the spawner is gone");
  }
  if (reply.status == -2) throw std::runtime_error("cannot run " + program);
  TToolRun run;
  run.exit_status = reply.status;
  run.seconds = reply.seconds;
  run.peak_mib = static_cast<double>(reply.maxrss_kib) / 1024.0;  // ru_maxrss is in KiB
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
