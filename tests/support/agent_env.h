// A throw-away agent environment for one test: its own directory with agent.ini,
// work directory and target root, selected through VELMOR_AGENT_CONFIG for the
// test process (every call of the library sees the configuration as it is then).
//
// Made like the machines the library runs on: no [Agent] ComputerName override
// (a test about the override sets it), a machine with a DNS suffix, and an
// agent.ini last written an hour before the calls, also after each change made
// through the fixture (the agent writes its file long before a job runs).
#pragma once

#include <string>
#include <vector>

namespace velmor::test {

class TempAgentEnvironment {
public:
  TempAgentEnvironment();
  ~TempAgentEnvironment();
  TempAgentEnvironment(const TempAgentEnvironment&) = delete;
  TempAgentEnvironment& operator=(const TempAgentEnvironment&) = delete;

  const std::wstring& root() const { return root_; }
  const std::wstring& configPath() const { return config_; }
  const std::wstring& workDirectory() const { return work_; }
  const std::wstring& targetRoot() const { return targets_; }

  // Sets a value in agent.ini (through the Windows profile API), then dates the
  // file an hour back.
  void set(const std::wstring& section, const std::wstring& key, const std::wstring& value) const;
  void remove(const std::wstring& section, const std::wstring& key) const;
  // Adds a target and creates its directory under the target root.
  std::wstring addTarget(const std::wstring& canonicalName, const std::wstring& directory) const;
  // Sets agent.ini's last-write time this many seconds from now (negative: back).
  void dateConfig(long long seconds) const;

private:
  std::wstring root_, config_, work_, targets_;
};

// The DNS suffix of the test machine, as a domain-joined machine has one.
inline constexpr wchar_t kDnsSuffix[] = L"corp.example";
// Gives the machine that suffix. Wine sets it afresh from the host whenever its
// server starts, so it is set through the registry before a test's calls.
void SetMachineDnsSuffix();
// The machine's short DNS host name, as the system reports it (not the NetBIOS
// name), and its fully qualified name.
std::wstring HostName();
std::wstring FullyQualifiedHostName();

// Unique fresh directory under the system temporary directory.
std::wstring MakeTempDirectory(const wchar_t* prefix);
void RemoveTree(const std::wstring& path);

// Whole-file helpers for byte-exact checks.
std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

// Every message waiting in a mailslot the test created (a receiving handle), as
// the wide text a progress sender writes.
std::vector<std::wstring> DrainMailslotTexts(void* slot);

// The directory of the running test program (where velmor.dll and tools lie).
std::wstring ProgramDirectory();

// Text for test messages.
std::string Utf8(const std::wstring& text);

// velmorctl.exe of this program's directory, run with arguments and waited for:
// its exit code in full (not the low 8 bits a shell would see) and what it wrote
// to standard output and standard error (captured through files in scratch).
struct ToolResult {
  int code = -1;
  std::string out;  // UTF-8
  std::string err;
};
ToolResult RunVelmorctl(const std::wstring& scratch, const std::wstring& arguments);
// The same for any program, given by its full path.
ToolResult RunProgram(const std::wstring& scratch, const std::wstring& program, const std::wstring& arguments);

}  // namespace velmor::test
