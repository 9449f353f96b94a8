/*
 * Provides the test support helpers: a throw-away agent environment per test, whole-file and
 * mailslot readers, host-name queries and a child-process runner. TempAgentEnvironment's
 * constructor first sets the machine's DNS suffix through the registry. It then makes a fresh
 * temporary root holding agent.ini, a work directory and a target root, writes WorkDirectory,
 * TargetRoot and a "." target, and points VELMOR_AGENT_CONFIG at the file. Each set or remove
 * through the fixture dates agent.ini an hour back through SetWriteTime, and the destructor clears
 * the variable before deleting the tree. RunProgram captures a child's output in files that
 * ReadBytes reads once the child has exited.
 */
#include "support/agent_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

namespace velmor::test {

// Each name joins the process id, the tick count and a process-wide atomic counter, so two calls
// in one process never try the same name. A clash with an existing directory retries with the next
// counter value. Any other error is reported as a test failure, and the path is returned even
// though it was not created.
std::wstring MakeTempDirectory(const wchar_t* prefix) {
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  for (;;) {
    std::wstring dir = std::wstring(temp) + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create temp directory";
      return dir;
    }
  }
}

// Depth first: subdirectories are emptied by recursion before the final RemoveDirectoryW. No
// delete result is checked, so anything that cannot be removed only makes the removal of its
// parents fail without a report.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // These two entries name the directory itself and its parent; recursing into them would
      // delete outside the tree or never end.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileW fails on a read-only file, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

namespace {

// FILETIME counts 100-nanosecond units, so one second is 10,000,000 of them.
constexpr long long kFileTimeSecond = 10000000;  // FILETIME units
// Negative, so SetWriteTime dates agent.ini 3600 seconds before the current time.
constexpr long long kConfigAgeSeconds = -3600;
constexpr wchar_t kTcpipParameters[] = L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// Returns an empty string when the query fails, for example when the name does not fit in 256
// characters. On success size holds the length without the terminator.
std::wstring ComputerName(COMPUTER_NAME_FORMAT format) {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(format, name, &size)) return {};
  return std::wstring(name, size);
}

// Opens with only FILE_WRITE_ATTRIBUTES and full sharing, so this works even while another handle
// has the file open. The null creation and access times stay unchanged.
void SetWriteTime(const std::wstring& path, long long secondsFromNow) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << Utf8(path) << " to set its write time";
    return;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER stamp{{now.dwLowDateTime, now.dwHighDateTime}};
  // For -3600 the product is -36,000,000,000. Converted to unsigned it wraps, and the unsigned
  // addition wraps back, so the net effect is subtracting one hour.
  stamp.QuadPart += static_cast<unsigned long long>(secondsFromNow * kFileTimeSecond);
  const FILETIME time{stamp.LowPart, stamp.HighPart};
  if (!SetFileTime(file, nullptr, nullptr, &time)) ADD_FAILURE() << "cannot set the write time of " << Utf8(path);
  CloseHandle(file);
}

}  // namespace

void SetMachineDnsSuffix() {
  // The REG_SZ size counts the terminating null, in bytes.
  const DWORD bytes = static_cast<DWORD>((wcslen(kDnsSuffix) + 1) * sizeof(wchar_t));
  const LSTATUS set = RegSetKeyValueW(HKEY_LOCAL_MACHINE, kTcpipParameters, L"Domain", REG_SZ, kDnsSuffix, bytes);
  if (set != ERROR_SUCCESS) ADD_FAILURE() << "cannot set the machine's DNS suffix: error " << set;
  // Failures are reported and the test continues; nothing here aborts it.
  if (FullyQualifiedHostName() != HostName() + L"." + kDnsSuffix) {
    ADD_FAILURE() << "the machine's fully qualified name is " << Utf8(FullyQualifiedHostName()) << ", not "
                  << Utf8(HostName()) << "." << Utf8(kDnsSuffix);
  }
}

std::wstring HostName() { return ComputerName(ComputerNameDnsHostname); }

std::wstring FullyQualifiedHostName() { return ComputerName(ComputerNameDnsFullyQualified); }

// The DNS suffix is set before any directory or configuration exists. The environment variable is
// set last, once agent.ini holds its first values.
TempAgentEnvironment::TempAgentEnvironment() {
  SetMachineDnsSuffix();
  root_ = MakeTempDirectory(L"velmor-test");
  config_ = root_ + L"\\agent.ini";
  work_ = root_ + L"\\work";
  targets_ = root_ + L"\\targets";
  CreateDirectoryW(work_.c_str(), nullptr);
  CreateDirectoryW(targets_.c_str(), nullptr);
  set(L"Agent", L"WorkDirectory", work_);
  set(L"Framework", L"TargetRoot", targets_);
  // Maps the canonical name "." to the "local" directory under the target root, which addTarget
  // also creates.
  addTarget(L".", L"local");
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", config_.c_str());
}

TempAgentEnvironment::~TempAgentEnvironment() {
  // Cleared first, so no later library call in this process reads a configuration whose tree is
  // being deleted.
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", nullptr);
  RemoveTree(root_);
}

void TempAgentEnvironment::set(const std::wstring& section, const std::wstring& key, const std::wstring& value) const {
  WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), config_.c_str());
  // The date is only changed when the profile write actually produced the file.
  if (Exists(config_)) dateConfig(kConfigAgeSeconds);
}

void TempAgentEnvironment::remove(const std::wstring& section, const std::wstring& key) const {
  WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, config_.c_str());
  if (Exists(config_)) dateConfig(kConfigAgeSeconds);  // a test may have removed the file
}

void TempAgentEnvironment::dateConfig(long long seconds) const { SetWriteTime(config_, seconds); }

// Returns the full path of the target's directory. CreateDirectoryW's failure, for example when
// the directory already exists, is ignored.
std::wstring TempAgentEnvironment::addTarget(const std::wstring& canonicalName, const std::wstring& directory) const {
  set(L"Targets", canonicalName, directory);
  const std::wstring dir = targets_ + L"\\" + directory;
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// A missing or unopenable file gives an empty string, just as an empty file does; use Exists to
// tell them apart.
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return bytes;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  // ASSERT_NE returns only from this void helper, so after a failure the calling test keeps
  // running.
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// True for directories as well as files.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> DrainMailslotTexts(void* slot) {
  std::vector<std::wstring> messages;
  DWORD next = 0, count = 0;
  while (GetMailslotInfo(slot, nullptr, &next, &count, nullptr) && next != MAILSLOT_NO_MESSAGE) {
    // One extra zeroed wide character keeps the text terminated even if the sender wrote no null.
    // For a 36-byte message this allocates 19 characters.
    std::vector<wchar_t> buffer(next / sizeof(wchar_t) + 1, L'\0');
    DWORD got = 0;
    if (!ReadFile(slot, buffer.data(), next, &got, nullptr)) break;
    // The text ends at its first null character; any bytes after it are dropped.
    messages.emplace_back(buffer.data());
  }
  return messages;
}

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  // Keeps everything before the last backslash or slash of the executable's path.
  return dir.substr(0, dir.find_last_of(L"\\/"));
}

std::string Utf8(const std::wstring& text) {
  // Returns early because WideCharToMultiByte fails on a zero-length input. The first call below
  // measures the output, the second fills it.
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

ToolResult RunVelmorctl(const std::wstring& scratch, const std::wstring& arguments) {
  return RunProgram(scratch, ProgramDirectory() + L"\\velmorctl.exe", arguments);
}

ToolResult RunProgram(const std::wstring& scratch, const std::wstring& program, const std::wstring& arguments) {
  const std::wstring outPath = scratch + L"\\velmorctl.out";
  const std::wstring errPath = scratch + L"\\velmorctl.err";
  // The output handles must be inheritable for the child to receive them as its standard output
  // and error.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Fixed names in scratch, so each run overwrites the previous run's captured output there.
  HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  ToolResult result;
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    ADD_FAILURE() << "cannot create the output files in " << Utf8(scratch);
    return result;
  }
  // The program path is quoted so spaces in it survive. CreateProcessW needs a writable command
  // buffer, hence the non-const string.
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The parent closes its copies right after the start, so from then on only the child holds the
  // files open.
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start " << Utf8(program);
    return result;
  }
  // No timeout: a child that never exits blocks the test.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The full 32-bit DWORD exit code, reinterpreted as int.
  result.code = static_cast<int>(code);
  result.out = ReadBytes(outPath);
  result.err = ReadBytes(errPath);
  return result;
}

}  // namespace velmor::test
