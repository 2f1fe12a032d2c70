// Runs a built program the way a user would, without a shell: arguments as
// given, standard input from bytes or a file, the environment of the test
// with some variables set or removed, a working directory, resource limits;
// standard output and standard error captured, with the exit status, the
// wall time and the peak resident memory of the child.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mimesplit::test {

enum class TTerminal { kNone, kIn, kOut, kErr };

// Every member has a default, so a designated initializer names only what
// it changes.
struct TRunOptions {
  std::vector<std::string> args{};  // after the program's own name
  std::filesystem::path dir{};      // working directory; empty keeps the test's
  // Bytes on standard input through a pipe; without them, input_file is
  // opened (a regular file, a device such as /dev/zero).
  std::optional<std::string> input{};
  std::filesystem::path input_file = "/dev/null";
  // Set, or removed when there is no value; the rest is the test's own,
  // or nothing at all without inherit_env.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  bool inherit_env = true;
  // One stream on a pseudo-terminal instead of a pipe or file (standard
  // input then reads nothing; the others are read into out or err as
  // before); in raw mode bytes pass as they are, else the terminal
  // does what a terminal does (LF becomes CR LF).
  TTerminal terminal = TTerminal::kNone;
  bool raw_terminal = true;
  double time_limit = 0;  // seconds of wall time, then SIGKILL; 0 for none
  // setrlimit(resource, {value, value}) in the child. With RLIMIT_FSIZE the
  // child ignores SIGXFSZ, so a write past the limit fails with EFBIG.
  std::vector<std::pair<int, rlim_t>> limits{};
};

struct TRunResult {
  int status = -1;         // the exit status; -1 when the program did not exit
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed at time_limit
  std::string out{};
  std::string err{};
  double seconds = 0;
  double peak_mib = 0;  // the child's peak resident memory (ru_maxrss)
};

// The words of text split at spaces, for argument lists written as one
// string. Single quotes work as in a shell: what stands between them is
// taken as it is, spaces included, and '' is an empty word. Nothing else is
// special (no double quotes, backslashes, variables or patterns).
std::vector<std::string> Words(std::string_view text);

// Throws std::runtime_error when the program cannot be started at all (no
// fork, no pipe); a program that cannot be executed exits with 127.
TRunResult RunProgram(const std::string& program, const TRunOptions& options = {});

// The least address space (RLIMIT_AS, in whole MiB) under which program
// starts and runs with the arguments given (exit status 0), found by halving
// between 1 MiB and 4 GiB; 0 when it does not run even under the largest.
// The shared libraries a program links decide most of it, so limits meant
// to starve a program's own work count from here.
rlim_t StartupAddressSpaceMiB(const std::string& program, const std::vector<std::string>& args);

// A process forks a child with a copy of its resident pages, and the kernel
// counts those in the child's peak even after exec. Called first thing in
// main, this forks a small helper process that runs every later
// RunProgram, so peak_mib is the program's own. Bytes given as input pass
// through the helper and count in that peak; a large input belongs in a
// file (input_file).
void StartSpawner();

}  // namespace mimesplit::test
