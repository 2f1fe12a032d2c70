#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <app/batch/progress.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr std::size_t kDefaultColumns = 80;
// Beyond any real terminal; a longer COLUMNS is taken for a mistake.
constexpr std::size_t kMostColumns = 9999;
constexpr int kStandardError = 2;

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

std::string Duration(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  return text;
}

// A progress line is worth no error of its own.
void WriteAll(std::string_view bytes) { (void)platform::WriteAllTo(kStandardError, bytes); }

}  // namespace

TProgress::TProgress(bool shown, uint64_t total_bytes)
    : shown_(shown && Redraws(std::getenv("TERM"))),
      total_bytes_(total_bytes),
      columns_variable_(std::getenv("COLUMNS") != nullptr
                            ? std::optional<std::string>(std::getenv("COLUMNS"))
                            : std::nullopt),
      start_(std::chrono::steady_clock::now()) {
  if (!shown_) return;
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, kRedraw, [this] { return stopping_; })) Draw();
    });
  } catch (const std::system_error&) {
    // A system out of threads runs the batch without the line: the work
    // matters more than watching it.
    shown_ = false;
  }
}

TProgress::~TProgress() { Stop(); }

void TProgress::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (drawn_) {
    WriteAll("\r\033[K");
    drawn_ = false;
  }
}

double TProgress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string TProgress::Line(uint64_t messages, uint64_t bytes, uint64_t total_bytes,
                            uint64_t failures, double seconds) {
  std::string line = std::to_string(messages) + (messages == 1 ? " message, " : " messages, ");
  line += Mebibytes(bytes);
  if (total_bytes > 0) {
    const uint64_t shown = bytes < total_bytes ? bytes : total_bytes;
    line +=
        " of " + Mebibytes(total_bytes) + " (" + std::to_string(shown * 100 / total_bytes) + "%)";
  }
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  line +=
      ", " + Mebibytes(static_cast<uint64_t>(rate)) + "/s, " + std::to_string(failures) + " failed";
  if (total_bytes > 0 && rate > 0 && bytes < total_bytes)
    line += ", " + Duration(static_cast<double>(total_bytes - bytes) / rate) + " left";
  return line;
}

std::string TProgress::Fitted(std::string_view line, std::size_t columns) {
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  if (line.size() <= room) return std::string(line);
  const std::size_t field_end = line.rfind(", ", room);
  return std::string(line.substr(0, field_end == std::string_view::npos ? room : field_end));
}

std::size_t TProgress::Columns(std::optional<unsigned> terminal, const char* columns_variable) {
  if (terminal && *terminal > 0) return *terminal;
  if (columns_variable == nullptr) return kDefaultColumns;
  std::size_t columns = 0;
  for (const char* c = columns_variable; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultColumns;
    columns = columns * 10 + static_cast<std::size_t>(*c - '0');
    if (columns > kMostColumns) return kDefaultColumns;
  }
  return columns > 0 ? columns : kDefaultColumns;
}

bool TProgress::Redraws(const char* term) {
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void TProgress::Draw() {
  // Asked at every redraw, so a terminal made narrower gets no broken lines.
  const std::size_t columns = Columns(platform::TerminalColumns(kStandardError),
                                      columns_variable_ ? columns_variable_->c_str() : nullptr);
  const std::string line =
      "\r\033[K" +
      Fitted("mimeinfo: " + Line(Messages(), Bytes(), total_bytes_, Failures(), Seconds()),
             columns);
  WriteAll(line);
  drawn_ = true;
}

}  // namespace mimesplit
