#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <support/tool_run.h>

extern char** environ;

namespace mimesplit::test {
namespace {

using TClock = std::chrono::steady_clock;

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() { Close(); }
  TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void MakePipe(TFd& read_end, TFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end = TFd(fds[0]);
  write_end = TFd(fds[1]);
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

// The environment of the test with the overrides applied in order (the
// last setting of a name counts), as execve wants it.
std::vector<std::string> Environment(std::vector<std::string> env, const TRunOptions& options) {
  if (!options.inherit_env) env.clear();
  for (const auto& [name, value] : options.env) {
    std::erase_if(env, [&name = name](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: only async-signal-safe calls from here to exec.
[[noreturn]] void StartChild(const char* program, char** argv, char** envp, const char* dir, int in,
                             int out, int err, const TRunOptions& options) {
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (dir != nullptr && chdir(dir) != 0) _exit(126);
  signal(SIGPIPE, SIG_DFL);
  for (const auto& [resource, value] : options.limits) {
    if (resource == RLIMIT_FSIZE) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  execve(program, argv, envp);
  _exit(127);
}

// Runs the program in a child of this process; base is the environment the
// overrides apply to.
TRunResult RunHere(const std::string& program, const TRunOptions& options,
                   std::vector<std::string> base) {
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = Environment(std::move(base), options);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  const std::string dir = options.dir.string();

  TFd in_read, in_write, out_read, out_write, err_read, err_write, terminal;
  if (options.input) {
    MakePipe(in_read, in_write);
    // A blocking write of more than the pipe has room for would wait for the
    // child while the child waits for its output to be read.
    fcntl(in_write.Get(), F_SETFL, O_NONBLOCK);
  } else {
    in_read = TFd(open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in_read.Get() < 0) throw std::runtime_error("cannot open " + options.input_file.string());
  }
  MakePipe(out_read, out_write);
  MakePipe(err_read, err_write);
  if (options.terminal != TTerminal::kNone) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios mode{};
    if (options.raw_terminal && tcgetattr(slave, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
    }
    if (options.terminal == TTerminal::kIn) {
      terminal = TFd(master);
      in_read = TFd(slave);
    } else if (options.terminal == TTerminal::kOut) {
      out_read = TFd(master);
      out_write = TFd(slave);
    } else {
      err_read = TFd(master);
      err_write = TFd(slave);
    }
  }

  // A program that stops reading its input must not kill the test with
  // SIGPIPE; the child puts the default back.
  struct sigaction ignore = {};
  struct sigaction saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);

  const auto start = TClock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    sigaction(SIGPIPE, &saved, nullptr);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0)
    StartChild(program.c_str(), argv.data(), envp.data(), dir.empty() ? nullptr : dir.c_str(),
               in_read.Get(), out_write.Get(), err_write.Get(), options);
  in_read.Close();
  out_write.Close();
  err_write.Close();

  TRunResult result;
  std::size_t written = 0;
  if (options.input && options.input->empty()) in_write.Close();
  char buffer[65536];
  while (out_read.Get() >= 0 || err_read.Get() >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    for (int fd : {out_read.Get(), err_read.Get()})
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (in_write.Get() >= 0) fds[count++] = {in_write.Get(), POLLOUT, 0};
    int timeout = -1;
    if (options.time_limit > 0 && !result.timed_out) {
      const double left =
          options.time_limit - std::chrono::duration<double>(TClock::now() - start).count();
      if (left <= 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
        continue;
      }
      timeout = static_cast<int>(left * 1000) + 1;
    }
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_write.Get()) {
        const ssize_t n =
            write(in_write.Get(), options.input->data() + written, options.input->size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        const bool again = n < 0 && (errno == EAGAIN || errno == EINTR);
        if ((n < 0 && !again) || written == options.input->size()) in_write.Close();
        continue;
      }
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      std::string& into = fds[i].fd == out_read.Get() ? result.out : result.err;
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // A pseudo-terminal's master reads EIO once the child has closed it.
        (fds[i].fd == out_read.Get() ? out_read : err_read).Close();
      }
    }
  }
  in_write.Close();
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  sigaction(SIGPIPE, &saved, nullptr);
  result.seconds = std::chrono::duration<double>(TClock::now() - start).count();
  result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Requests and replies cross the pipes to the spawner as length-prefixed
// fields.
class TWriter {
 public:
  void Number(std::uint64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void Text(std::string_view s) {
    Number(s.size());
    bytes_.append(s);
  }
  void Real(double d) { bytes_.append(reinterpret_cast<const char*>(&d), sizeof d); }
  std::string Framed() const {
    TWriter frame;
    frame.Text(bytes_);
    return frame.bytes_;
  }

 private:
  std::string bytes_;
};

class TReader {
 public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Number() {
    std::uint64_t n = 0;
    std::memcpy(&n, Take(sizeof n).data(), sizeof n);
    return n;
  }
  std::string Text() { return std::string(Take(Number())); }
  double Real() {
    double d = 0;
    std::memcpy(&d, Take(sizeof d).data(), sizeof d);
    return d;
  }

 private:
  std::string_view Take(std::size_t size) {
    if (size > bytes_.size()) throw std::runtime_error("a message to or from the spawner is cut");
    const std::string_view taken = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return taken;
  }
  std::string_view bytes_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFrame(int fd, std::string* frame) {
  std::uint64_t size = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
  frame->resize(size);
  return ReadAll(fd, frame->data(), size);
}

// The caller's environment goes along: the spawner's is that of the test
// when it started.
std::string EncodeRequest(const std::string& program, const TRunOptions& o) {
  TWriter w;
  w.Text(program);
  const std::vector<std::string> base = CurrentEnvironment();
  w.Number(base.size());
  for (const std::string& entry : base) w.Text(entry);
  w.Number(o.args.size());
  for (const std::string& arg : o.args) w.Text(arg);
  w.Text(o.dir.string());
  w.Number(o.input.has_value());
  w.Text(o.input.value_or(""));
  w.Text(o.input_file.string());
  w.Number(o.inherit_env);
  w.Number(o.env.size());
  for (const auto& [name, value] : o.env) {
    w.Text(name);
    w.Number(value.has_value());
    w.Text(value.value_or(""));
  }
  w.Number(static_cast<std::uint64_t>(o.terminal));
  w.Number(o.raw_terminal);
  w.Real(o.time_limit);
  w.Number(o.limits.size());
  for (const auto& [resource, value] : o.limits) {
    w.Number(static_cast<std::uint64_t>(resource));
    w.Number(value);
  }
  return w.Framed();
}

TRunOptions DecodeRequest(std::string_view bytes, std::string* program,
                          std::vector<std::string>* base) {
  TReader r(bytes);
  TRunOptions o;
  *program = r.Text();
  for (std::uint64_t n = r.Number(); n > 0; --n) base->push_back(r.Text());
  for (std::uint64_t n = r.Number(); n > 0; --n) o.args.push_back(r.Text());
  o.dir = r.Text();
  const bool has_input = r.Number() != 0;
  std::string input = r.Text();
  if (has_input) o.input = std::move(input);
  o.input_file = r.Text();
  o.inherit_env = r.Number() != 0;
  for (std::uint64_t n = r.Number(); n > 0; --n) {
    std::string name = r.Text();
    const bool has_value = r.Number() != 0;
    std::string value = r.Text();
    o.env.emplace_back(std::move(name), has_value ? std::optional(std::move(value)) : std::nullopt);
  }
  o.terminal = static_cast<TTerminal>(r.Number());
  o.raw_terminal = r.Number() != 0;
  o.time_limit = r.Real();
  for (std::uint64_t n = r.Number(); n > 0; --n) {
    const int resource = static_cast<int>(r.Number());
    o.limits.emplace_back(resource, static_cast<rlim_t>(r.Number()));
  }
  return o;
}

// An empty error text means the run took place.
std::string EncodeReply(const TRunResult& result, const std::string& error) {
  TWriter w;
  w.Text(error);
  w.Number(static_cast<std::uint64_t>(static_cast<std::int64_t>(result.status)));
  w.Number(static_cast<std::uint64_t>(result.signal));
  w.Number(result.timed_out);
  w.Text(result.out);
  w.Text(result.err);
  w.Real(result.seconds);
  w.Real(result.peak_mib);
  return w.Framed();
}

TRunResult DecodeReply(std::string_view bytes) {
  TReader r(bytes);
  const std::string error = r.Text();
  if (!error.empty()) throw std::runtime_error(error);
  TRunResult result;
  result.status = static_cast<int>(static_cast<std::int64_t>(r.Number()));
  result.signal = static_cast<int>(r.Number());
  result.timed_out = r.Number() != 0;
  result.out = r.Text();
  result.err = r.Text();
  result.seconds = r.Real();
  result.peak_mib = r.Real();
  return result;
}

struct TSpawner {
  int requests = -1;
  int replies = -1;
};
TSpawner spawner;

}  // namespace

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == ' ') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (text[at] == '\'') {
      const std::size_t close = text.find('\'', at + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("unclosed quote");
      word.append(text.substr(at + 1, close - at - 1));
      in_word = true;
      at = close;
    } else {
      word.push_back(text[at]);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

TRunResult RunProgram(const std::string& program, const TRunOptions& options) {
  if (spawner.requests < 0) return RunHere(program, options, CurrentEnvironment());
  std::string reply;
  if (!WriteAll(spawner.requests, EncodeRequest(program, options)) ||
      !ReadFrame(spawner.replies, &reply))
    throw std::runtime_error("the spawner is gone");
  return DecodeReply(reply);
}

void StartSpawner() {
  if (spawner.requests >= 0) return;
  int requests[2], replies[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(requests[1]);
    close(replies[0]);
    std::string request;
    while (ReadFrame(requests[0], &request)) {
      std::string program, error;
      std::vector<std::string> base;
      TRunResult result;
      try {
        const TRunOptions options = DecodeRequest(request, &program, &base);
        result = RunHere(program, options, std::move(base));
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "the run failed";
      }
      if (!WriteAll(replies[1], EncodeReply(result, error))) break;
    }
    _exit(0);
  }
  close(requests[0]);
  close(replies[1]);
  spawner = {requests[1], replies[0]};
}

rlim_t StartupAddressSpaceMiB(const std::string& program, const std::vector<std::string>& args) {
  auto runs = [&](rlim_t mib) {
    return RunProgram(program, {.args = args, .limits = {{RLIMIT_AS, mib << 20}}}).status == 0;
  };
  rlim_t low = 1, high = 4096;
  if (!runs(high)) return 0;
  while (low < high) {
    const rlim_t middle = low + (high - low) / 2;
    if (runs(middle))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

}  // namespace mimesplit::test
