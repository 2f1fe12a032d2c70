// The entry of mimeinfo's batch mode (--jsonl), with a command line of its
// own; see man/mimeinfo.1.
#pragma once

namespace mimesplit {

// Parses argv (argv[0] the program) and runs the batch; returns the exit
// status: 0 every message read, 1 some failed, 2 bad usage.
int RunBatchMain(int argc, char** argv);

// True when an argument before "--" is "--jsonl".
bool WantsBatchMode(int argc, char** argv);

}  // namespace mimesplit
