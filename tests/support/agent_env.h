// A throw-away agent environment for one test: its own directory with agent.ini,
// work directory and target root, selected through VELMOR_AGENT_CONFIG for the
// test process (every call of the library sees the configuration as it is then).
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

  // Sets a value in agent.ini (through the Windows profile API).
  void set(const std::wstring& section, const std::wstring& key, const std::wstring& value) const;
  void remove(const std::wstring& section, const std::wstring& key) const;
  // Adds a target and creates its directory under the target root.
  std::wstring addTarget(const std::wstring& canonicalName, const std::wstring& directory) const;

private:
  std::wstring root_, config_, work_, targets_;
};

// Unique fresh directory under the system temporary directory.
std::wstring MakeTempDirectory(const wchar_t* prefix);
void RemoveTree(const std::wstring& path);

// Whole-file helpers for byte-exact checks.
std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);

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
