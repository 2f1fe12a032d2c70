// mimeinfo --jsonl --reassemble end to end: message/partial pieces spread
// over an mbox and files, out of order, put back together (RFC 2046 5.2.2)
// into a record after the message whose piece completed the set, the same
// bytes for any number of workers; what cannot be used is a warning, and
// sets left incomplete are told at the end; the options it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;

using mimesplit::test::TJson;
using TRun = mimesplit::test::TRunResult;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A piece of set id: its own header, then body (the piece's bytes).
std::string Piece(const std::string& id, int number, int total, const std::string& body) {
  std::string header = "From: sender@example.org\r\nSubject: piece " + std::to_string(number) +
                       "\r\nMessage-ID: <" + id + "-" + std::to_string(number) +
                       "@example.org>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: message/partial; id=\"" +
                       id + "\"; number=" + std::to_string(number);
  if (total > 0) header += "; total=" + std::to_string(total);
  return header + "\r\n\r\n" + body;
}

std::string Filler(int n) {
  return "From: filler@example.org\r\nSubject: filler " + std::to_string(n) + "\r\n\r\nnothing\r\n";
}

// Set A's message, cut in three: piece 1 holds the enclosed header.
const std::string kA1 =
    "Subject: Whole\r\n"
    "Message-ID: <whole@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=z\r\n"
    "\r\n"
    "--z\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
    "--z\r\nContent-Type: application/octet-stream; name=f.bin\r\n\r\nABC";
const std::string kA2 = "DEF";
const std::string kA3 = "GHI\r\n--z--\r\n";

class MimeinfoReassemble : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pieces out of order among fillers, across batches of the pool: A's 2
    // in w.eml and again in the mbox, its 3 in x.eml, its 1 last in y.eml;
    // B's 1 alone.
    std::string mbox;
    const auto add = [&](const std::string& message) {
      mbox += "From sender@example.org Thu Jan  1 00:00:00 2026\n" + message + "\n";
    };
    for (int i = 0; i < 150; ++i) {
      if (i == 90) add(Piece("B\x1b[2J@example.org", 1, 2, "Subject: B\r\n\r\nb\r\n"));
      if (i == 120) add(Piece("A@example.org", 2, 0, kA2 + "\r\n"));
      add(Filler(i));
    }
    Write("a.mbox", mbox);
    Write("w.eml", Piece("A@example.org", 2, 0, kA2));
    Write("x.eml", Piece("A@example.org", 3, 3, kA3));
    Write("y.eml", Piece("A@example.org", 1, 0, kA1));
  }
  void Write(const fs::path& name, const std::string& content) {
    std::ofstream(scratch_.Path() / name, std::ios::binary) << content;
  }
  TRun Run(const std::string& args) {
    return mimesplit::test::RunProgram(
        MIMEINFO_BINARY, {.args = mimesplit::test::Words(args), .dir = scratch_.Path()});
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-reassemble"};
};

TEST_F(MimeinfoReassemble, PiecesFromAnywhereMakeOneRecordAfterTheLast) {
  const TRun one = Run("--jsonl --reassemble -j 1 w.eml x.eml a.mbox y.eml");
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<std::string> records = Lines(one.out);
  // 155 messages and set A's.
  ASSERT_EQ(records.size(), 156u);
  const TJson last_piece = mimesplit::test::ParseJsonBytes(records[154]);
  EXPECT_EQ(last_piece["source"]["path"], "y.eml");
  const TJson whole = mimesplit::test::ParseJsonBytes(records[155]);
  EXPECT_EQ(whole["source"], last_piece["source"]);
  // The carriers in piece order: y.eml's 1, w.eml's 2 (not the mbox's
  // duplicate), x.eml's 3.
  ASSERT_EQ(whole["reassembled_from"].size(), 3u);
  EXPECT_EQ(whole["reassembled_from"][0]["path"], "y.eml");
  EXPECT_EQ(whole["reassembled_from"][1]["path"], "w.eml");
  EXPECT_EQ(whole["reassembled_from"][2]["path"], "x.eml");
  // RFC 2046 5.2.2: From from piece 1's outer header; Subject and
  // Message-ID from the enclosed one.
  EXPECT_EQ(whole["header"]["sender"], "sender@example.org");
  EXPECT_EQ(whole["header"]["subject"], "Whole");
  EXPECT_EQ(whole["header"]["message_id"], "whole@example.org");
  const TJson& parts = whole["parts"];
  ASSERT_EQ(parts.size(), 3u) << records[155];
  EXPECT_EQ(parts[0]["subtype"], "mixed");
  EXPECT_EQ(parts[2]["filename"], "f.bin");
  // The record is that of the message the RFC's rule makes, written by
  // hand: piece 1's outer From, the enclosed fields, the bodies joined.
  Write("whole.eml", "From: sender@example.org\r\n" + kA1.substr(0, kA1.find("--z")) +
                         kA1.substr(kA1.find("--z")) + kA2 + kA3);
  const TJson by_hand = mimesplit::test::ParseJsonBytes(Lines(Run("--jsonl whole.eml").out).at(0));
  EXPECT_EQ(whole["header"], by_hand["header"]);
  EXPECT_EQ(whole["parts"], by_hand["parts"]);
  // Every other record is the one the run without the option writes.
  const TRun plain = Run("--jsonl -j 1 w.eml x.eml a.mbox y.eml");
  EXPECT_EQ(one.out, plain.out + records[155] + "\n");

  // The same bytes with a pool of workers.
  for (const char* jobs : {"-j 3", "-j 8"}) {
    const TRun many =
        Run(std::string("--jsonl --reassemble ") + jobs + " w.eml x.eml a.mbox y.eml");
    EXPECT_EQ(many.out, one.out) << jobs;
  }
}

// The message put together is written as every other record of the run,
// the readable text of --text=best included.
TEST_F(MimeinfoReassemble, RecordPutTogetherCarriesTheRunsText) {
  const TRun r = Run("--jsonl --reassemble --text=best -j 2 w.eml x.eml y.eml");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 4u) << r.out;
  const TJson whole = mimesplit::test::ParseJsonBytes(records[3]);
  ASSERT_TRUE(whole.contains("reassembled_from")) << records[3];
  ASSERT_TRUE(whole.contains("body_text")) << records[3];
  EXPECT_NE(whole["body_text"].get<std::string>().find("hello"), std::string::npos) << records[3];
}

TEST_F(MimeinfoReassemble, WhatCannotBeUsedIsAWarningAfterTheRun) {
  const TRun r = Run("--jsonl --reassemble w.eml x.eml a.mbox y.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> err = Lines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[0], "mimeinfo: warning: message/partial: duplicate piece 2 of set A@example.org");
  // The id as a person may see it: the escape made harmless.
  EXPECT_EQ(err[1],
            "mimeinfo: warning: message/partial: incomplete set (1 of 2 pieces) of set "
            "B?[2J@example.org");
  EXPECT_NE(err[2].find("mimeinfo: 155 messages, 0 failed, "), std::string::npos) << err[2];
  EXPECT_NE(err[2].find(" seconds, 1 message/partial set put together, 1 incomplete"),
            std::string::npos)
      << err[2];
  // Nothing is put together without all its pieces.
  const TRun cut = Run("--jsonl --reassemble -q a.mbox y.eml");
  EXPECT_EQ(Lines(cut.out).size(), 153u);
  EXPECT_NE(cut.err.find("incomplete set (2 of an unknown number of pieces) of set A@example.org"),
            std::string::npos)
      << cut.err;
}

TEST_F(MimeinfoReassemble, OptionsItDoesNotGoWith) {
  for (const char* args :
       {"--jsonl --reassemble --sqlite db y.eml", "--jsonl --reassemble --threads y.eml"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("--reassemble"), std::string::npos) << r.err;
  }
}

}  // namespace
