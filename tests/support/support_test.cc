// The tests' own tools: running a program, scratch directories, JSON read
// back as bytes. The programs run here are the system's own (sh, cat), so
// what they do is known apart from this project.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace mimesplit::test {
namespace {

namespace fs = std::filesystem;

TRunResult Shell(const std::string& script, TRunOptions options = {}) {
  options.args.insert(options.args.begin(), {"-c", script, "sh"});
  return RunProgram("/bin/sh", options);
}

// Each case once in this process and once through the spawner.
class Runner : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) StartSpawner();
  }
};

TEST_P(Runner, KeepsStreamsStatusAndArgumentsApart) {
  const TRunResult r = Shell(R"(printf '%s|' "$@"; printf 'to err' >&2; exit 3)",
                             {.args = {"two words", "", "'q'", "$HOME", "*"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "two words||'q'|$HOME|*|");
  EXPECT_EQ(r.err, "to err");
}

// More than a pipe holds, both ways at once: the runner must write and read
// together or both sides wait for ever.
TEST_P(Runner, PassesInputWhileReadingOutput) {
  std::string input;
  for (int i = 0; input.size() < (3 << 20); ++i) input += std::to_string(i) + '\0' + "\xFF\r\n";
  TRunResult r = RunProgram("/bin/cat", {.input = input});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == input) << r.out.size() << " bytes of " << input.size();
  r = Shell("cat; cat >&2", {.input = std::string()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // A program that reads nothing of a large input is no failure of the test.
  r = Shell("exit 0", {.input = input});
  EXPECT_EQ(r.status, 0);
  r = Shell("head -c 5", {.input_file = "/dev/zero"});
  EXPECT_EQ(r.out, std::string(5, '\0'));
}

TEST_P(Runner, SetsEnvironmentAndDirectory) {
  const TScratchDir dir;
  setenv("MIMESPLIT_SUPPORT_KEPT", "kept", 1);
  setenv("MIMESPLIT_SUPPORT_GONE", "gone", 1);
  const TRunResult r = Shell(
      R"sh(printf '%s,%s,%s,%s' "$MIMESPLIT_SUPPORT_KEPT" "${MIMESPLIT_SUPPORT_GONE-unset}" "$TZ" "$(pwd -P)")sh",
      {.dir = dir.Path(),
       .env = {{"MIMESPLIT_SUPPORT_GONE", std::nullopt}, {"TZ", "UTC"}, {"TZ", "EST5"}}});
  unsetenv("MIMESPLIT_SUPPORT_KEPT");
  unsetenv("MIMESPLIT_SUPPORT_GONE");
  // The last setting of a name counts, as it would in a shell.
  EXPECT_EQ(r.out, "kept,unset,EST5," + fs::canonical(dir.Path()).string());
  const TRunResult alone =
      RunProgram("/usr/bin/env", {.env = {{"TZ", "UTC"}, {"A", "1"}}, .inherit_env = false});
  EXPECT_EQ(alone.out, "TZ=UTC\nA=1\n");
}

TEST_P(Runner, ReportsSignalsLimitsAndTimeouts) {
  TRunResult r = Shell("kill -TERM $$");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.signal, SIGTERM);

  const auto start = std::chrono::steady_clock::now();
  r = Shell("exec sleep 30", {.time_limit = 0.3});
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // Past the file size limit a write fails instead of killing the writer.
  const TScratchDir dir;
  r = Shell("head -c 10000 /dev/zero > f; echo $?",
            {.dir = dir.Path(), .limits = {{RLIMIT_FSIZE, 4096}}});
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.out, "0\n");
  EXPECT_EQ(fs::file_size(dir / "f"), 4096u);

  r = RunProgram("/nonexistent/program");
  EXPECT_EQ(r.status, 127);
}

TEST_P(Runner, GivesATerminalOnRequest) {
  const std::string script =
      R"(for fd in 1 2; do if [ -t $fd ]; then printf 'tty\n\001' >&$fd; else printf 'pipe' >&$fd; fi; done)";
  TRunResult r = Shell(script);
  EXPECT_EQ(r.out, "pipe");
  EXPECT_EQ(r.err, "pipe");
  const std::string input = "if [ -t 0 ]; then printf tty; else printf no; fi";
  EXPECT_EQ(Shell(input).out, "no");
  EXPECT_EQ(Shell(input, {.terminal = TTerminal::kIn}).out, "tty");
  r = Shell(script, {.terminal = TTerminal::kOut});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tty\n\001") << "a raw terminal passes the bytes unchanged";
  EXPECT_EQ(r.err, "pipe");
  r = Shell(script, {.terminal = TTerminal::kErr, .raw_terminal = false});
  EXPECT_EQ(r.out, "pipe");
  EXPECT_EQ(r.err, "tty\r\n\001") << "a terminal as it comes turns LF into CR LF";
}

TEST(Words, SplitsAtSpacesOutsideSingleQuotes) {
  const std::vector<std::string> words = Words("  --json  -q 'a b'c '' \"x\\ $y *\t ");
  EXPECT_EQ(words, (std::vector<std::string>{"--json", "-q", "a bc", "", "\"x\\", "$y", "*\t"}));
  EXPECT_EQ(Words(""), std::vector<std::string>{});
  EXPECT_THROW(Words("'open"), std::invalid_argument);
}

std::string RunnerName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "spawned" : "in_process";
}

INSTANTIATE_TEST_SUITE_P(Here, Runner, ::testing::Values(false), RunnerName);
INSTANTIATE_TEST_SUITE_P(ThroughSpawner, Runner, ::testing::Values(true), RunnerName);

TEST(ScratchDir, IsRemovedWhateverItHolds) {
  fs::path path;
  {
    const TScratchDir dir("mimesplit-support");
    path = dir.Path();
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(path.filename().string().rfind("mimesplit-support-", 0), 0u);
    fs::create_directories(dir / "a/b");
    dir.Write("a/b/file", "x");
    EXPECT_EQ(dir.Read("a/b/file"), "x");
    fs::create_symlink("/", dir / "root");  // never followed
    fs::create_symlink("missing", dir / "dangling");
    EXPECT_TRUE(dir.Exists("dangling"));
    EXPECT_FALSE(dir.Exists("missing"));
    fs::permissions(dir / "a/b", fs::perms::owner_read);
    fs::permissions(dir / "a", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_TRUE(fs::exists("/"));
}

TEST(JsonBytes, ReadsByteEscapesBackAsBytes) {
  struct Case {
    const char* json;
    std::string bytes;
  };
  const Case cases[] = {
      {R"("a\udcffb")",
       "a\xFF"
       "b"},
      {R"("\udc80\uDCC3\udcFf")", "\x80\xC3\xFF"},
      // A low surrogate after a high one is half of a pair, not a byte: U+1F480.
      {R"("\ud83d\udc80")", "\xF0\x9F\x92\x80"},
      // An escaped backslash: the text "\udc80", no escape.
      {R"("\\udc80")", "\\udc80"},
      {R"("\u00e9\u0001 \"")", "\xC3\xA9\x01 \""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseJsonBytes(c.json).get<std::string>(), c.bytes) << c.json;

  const TJson j = ParseJsonBytes(R"({"z\udce9": ["\udc80", {"k": "\udcfe"}], "a": 1})");
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "z\xE9") << "keys in the order written, read as bytes";
  EXPECT_EQ(j.at("z\xE9").at(0), "\x80");
  EXPECT_EQ(j.at("z\xE9").at(1).at("k").get<std::string>(), "\xFE");
  EXPECT_EQ(j.at("a"), 1);
}

TEST(JsonBytes, RefusesWhatItCannotReadBack) {
  // Lone surrogates that stand for no byte, and text that is no JSON.
  for (const char* bad : {R"("\udc7f")", R"("\ud800")", R"("\udc80)", "{} x", "\"\x01\""})
    EXPECT_THROW(ParseJsonBytes(bad), nlohmann::json::parse_error) << bad;
  // The characters the escapes travel as: were they let in, they would come
  // back as bytes they are not.
  for (const char* taken :
       {"\"\xF4\x8F\xBE\x80\"", "\"\xF4\x8F\xBF\xBF\"", R"("\udbff\udf80")", R"("\uDBFF\uDFFF")"})
    EXPECT_THROW(ParseJsonBytes(taken), std::invalid_argument) << taken;
  EXPECT_EQ(ParseJsonBytes("\"\xF4\x8F\xBD\xBF\"").get<std::string>(), "\xF4\x8F\xBD\xBF");
}

}  // namespace
}  // namespace mimesplit::test
