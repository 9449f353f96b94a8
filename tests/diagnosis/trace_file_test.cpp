// The trace file as the agent and its tools share it: the lines that several
// processes write at once all arrive, each whole, whatever their lengths.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"
#include "support/helper_processes.h"

namespace {

using velmor::test::ProgramDirectory;

// "<stamp> ERROR target "P<p>-<n>-<x...>" is not listed ...": the process and
// line numbers when the line is one that user_info_caller writes, whole.
bool ParseLine(const std::string& line, int& process, int& number) {
  // Every accepted line starts with a fixed-width timestamp of 24 characters, so the text after it
  // is matched at a known offset rather than searched for.
  constexpr size_t kStamp = 24;  // "yyyy-mm-dd hh:mm:ss.mmm "
  const std::string head = "ERROR target \"P";
  // The size test comes first because compare throws std::out_of_range when its start lies past
  // the end of the string.
  if (line.size() < kStamp || line.compare(kStamp, head.size(), head) != 0) return false;
  size_t at = kStamp + head.size();
  const size_t quote = line.find('"', at);
  // Nineteen characters are the closing quote plus " is not listed in ", so a name that lost its
  // closing quote, or whose rest was cut off, is rejected here.
  if (quote == std::string::npos || line.compare(quote, 19, "\" is not listed in ") != 0) return false;
  const std::string name = line.substr(at, quote - at);  // <p>-<n>-<x...>
  // A name without a dash leaves both finds at npos, because npos + 1 wraps to 0 and the second
  // search finds no dash either.
  const size_t dash = name.find('-'), second = name.find('-', dash + 1);
  if (dash == std::string::npos || second == std::string::npos) return false;
  process = std::stoi(name.substr(0, dash));
  number = std::stoi(name.substr(dash + 1, second - dash - 1));
  const std::string run = name.substr(second + 1);
  return run == std::string(static_cast<size_t>((number * 7) % 61), 'x');
}

TEST(TraceFile, LinesOfFourProcessesAtOnceAllArriveWhole) {
  velmor::test::TempAgentEnvironment env;
  const std::wstring trace = env.root() + L"\\trace.log";
  env.set(L"Framework", L"TraceFile", trace);
  constexpr int kProcesses = 4;
  constexpr int kLines = 1500;
  std::vector<std::wstring> arguments;
  for (int p = 0; p < kProcesses; ++p) {
    // ParseLine reads the P<p> given to each process back as that process's number.
    arguments.push_back(L"unknown P" + std::to_wstring(p) + L" " + std::to_wstring(kLines));
  }
  EXPECT_EQ(velmor::test::RunAtOnce(ProgramDirectory() + L"\\user_info_caller.exe", arguments),
            std::vector<DWORD>(kProcesses, 0));

  const std::string bytes = velmor::test::ReadBytes(trace);
  std::vector<std::vector<int>> seen(kProcesses, std::vector<int>(kLines, 0));
  int lines = 0, torn = 0;
  size_t at = 0;
  // Splits only at CRLF. After the loop, at is the start of any text that has no terminator.
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    ++lines;
    int process = -1, number = -1;
    if (!ParseLine(bytes.substr(at, end - at), process, number) || process < 0 || process >= kProcesses ||
        number < 0 || number >= kLines) {
      // Every torn line is counted, but only the first three are printed, which keeps the output
      // short.
      if (++torn <= 3) ADD_FAILURE() << "torn line: " << bytes.substr(at, end - at);
      continue;
    }
    ++seen[process][number];
  }
  // If at is short of the end, the last line was never terminated.
  EXPECT_EQ(at, bytes.size()) << "the file ends in the middle of a line";
  EXPECT_EQ(torn, 0);
  // A matching total together with a count of exactly 1 in every slot shows that no line was lost,
  // repeated or torn.
  EXPECT_EQ(lines, kProcesses * kLines);
  int missing = 0;
  for (const std::vector<int>& process : seen) {
    for (int count : process) missing += count == 1 ? 0 : 1;
  }
  EXPECT_EQ(missing, 0) << "lines missing or doubled";
}

}  // namespace
