// Installs and removes the MSI example of this build's architecture silently, as
// the agent's job executor would (msiexec /i|/x <package> /qn /l*v <log>), and
// checks what its deferred custom action did through velmor.dll: every call with
// its status in the msiexec log, the progress messages, the install and uninstall
// records, the user fact, and that the package's folder goes with the removal.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"

namespace {

using velmor::test::Exists;
using velmor::test::ReadBytes;
using velmor::test::Utf8;

#ifdef _WIN64
constexpr wchar_t kArchitecture[] = L"x64";
constexpr char kProductCode[] = "{B7D5E3A1-6C2F-4E8B-9A41-2F0C7D9E5B62}";
#else
constexpr wchar_t kArchitecture[] = L"x86";
constexpr char kProductCode[] = "{4F1C8B2E-93D6-47A5-B0E8-6D2A5C17F390}";
#endif

std::wstring Package() {
  return velmor::test::ProgramDirectory() + L"\\velmor-demo-app-" + kArchitecture + L".msi";
}

// Where the package puts its files: the Program Files folder of its architecture,
// which is this program's own.
std::wstring InstallDirectory() {
  wchar_t folder[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ProgramFiles", folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\Velmor Demo App";
}

std::string Product() { return "Velmor Demo App (" + Utf8(kArchitecture) + ")"; }

// msiexec with the arguments, waited for; its exit code.
DWORD Msiexec(const std::wstring& arguments) {
  std::wstring command = L"msiexec.exe " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "msiexec cannot be started: " << GetLastError();
    return 1;
  }
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The lines the custom action wrote into an msiexec log (ANSI, or UTF-16 with a BOM).
std::vector<std::string> VelmorLines(const std::wstring& log) {
  std::string text = ReadBytes(log);
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::wstring wide(reinterpret_cast<const wchar_t*>(text.data() + 2), (text.size() - 2) / 2);
    text = Utf8(wide);
  }
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Velmor: ", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class MsiPackage : public ::testing::Test {
protected:
  void SetUp() override {
    scratch_ = velmor::test::MakeTempDirectory(L"velmor-msi");
    // A package left installed by an interrupted run would turn /i into a repair.
    Msiexec(L"/x \"" + Package() + L"\" /qn");
    ASSERT_FALSE(Exists(InstallDirectory())) << Utf8(InstallDirectory());
  }
  void TearDown() override {
    Msiexec(L"/x \"" + Package() + L"\" /qn");
    velmor::test::RemoveTree(scratch_);
  }
  // msiexec /i or /x of the package, with its verbose log in the scratch folder.
  DWORD Run(const wchar_t* mode, const std::wstring& log, const std::wstring& properties) {
    return Msiexec(std::wstring(mode) + L" \"" + Package() + L"\" /qn /l*v \"" + log + L"\" " + properties);
  }
  std::wstring scratch_;
};

TEST_F(MsiPackage, InstallAndRemovalReportThroughTheLibrary) {
  velmor::test::TempAgentEnvironment env;
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  HANDLE slot = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr);
  ASSERT_NE(slot, INVALID_HANDLE_VALUE);
  const std::wstring property = L"VELMOR_AGENT_CONFIG=\"" + env.configPath() + L"\"";
  const std::string dll = Utf8(InstallDirectory()) + "\\velmor.dll";
  const std::string config = Utf8(env.configPath());
  const std::string records = Product() + "\", \"0.2.0\", \"" + kProductCode + "\")";

  ASSERT_EQ(Run(L"/i", scratch_ + L"\\install.log", property), 0u);
  EXPECT_TRUE(Exists(InstallDirectory() + L"\\velmor.dll"));
  const std::vector<std::string> installed = {
      "Velmor: VelmorInstall: " + dll + ", agent configuration " + config,
      "Velmor: VELMOR_JobProgress(\"files in place\", 40) -> 0 VELMOR_OK",
      "Velmor: VELMOR_AddInstallRecordW(\"" + records + " -> 0 VELMOR_OK",
      "Velmor: VELMOR_JobProgress(\"install record written\", 70) -> 0 VELMOR_OK",
      "Velmor: VELMOR_UserInfo(TARGET=., COMMENT=" + Product() + " 0.2.0 installed) -> 0 VELMOR_OK",
      "Velmor: VELMOR_JobProgress(\"installed\", 100) -> 0 VELMOR_OK",
  };
  EXPECT_EQ(VelmorLines(scratch_ + L"\\install.log"), installed);
  const std::vector<std::wstring> progress = {L"[40]files in place", L"[70]install record written", L"[100]installed"};
  EXPECT_EQ(velmor::test::DrainMailslotTexts(slot), progress);
  EXPECT_NE(ReadBytes(env.targetRoot() + L"\\local\\userdata.xml").find(Product() + " 0.2.0 installed"),
            std::string::npos);

  ASSERT_EQ(Run(L"/x", scratch_ + L"\\remove.log", property), 0u);
  const std::vector<std::string> removed = {
      "Velmor: VelmorUninstall: " + dll + ", agent configuration " + config,
      "Velmor: VELMOR_JobProgress(\"removing\", 50) -> 0 VELMOR_OK",
      "Velmor: VELMOR_AddUninstallRecordW(\"" + records + " -> 0 VELMOR_OK",
      "Velmor: VELMOR_JobProgress(\"removed\", 100) -> 0 VELMOR_OK",
  };
  EXPECT_EQ(VelmorLines(scratch_ + L"\\remove.log"), removed);
  const std::vector<std::wstring> removal = {L"[50]removing", L"[100]removed"};
  EXPECT_EQ(velmor::test::DrainMailslotTexts(slot), removal);
  CloseHandle(slot);
  // The custom action freed velmor.dll before the files went.
  EXPECT_FALSE(Exists(InstallDirectory())) << Utf8(InstallDirectory());

  // One install line and one uninstall line: product, version, product code, the
  // manufacturer in its column, every optional text empty.
  const std::string lines = ReadBytes(env.workDirectory() + L"\\ivm\\conf\\detfile.swd");
  const size_t first = lines.find("\r\n");
  ASSERT_NE(first, std::string::npos) << lines;
  const size_t second = first + 2;
  const std::string head = Product() + "\t0.2.0\t" + kProductCode + "\t";
  EXPECT_EQ(lines.rfind("2602 = " + head + "\t", 0), 0u) << lines;
  EXPECT_NE(lines.find("\tVelmor\t\t\t\t\t\t\t"), std::string::npos) << lines;
  EXPECT_EQ(lines.compare(second, 7 + head.size() + 7, "2603 = " + head + "Velmor\t"), 0) << lines;
  EXPECT_EQ(lines.find("\r\n", second), lines.size() - 2) << lines;
}

// Without VELMOR_AGENT_CONFIG the library's own default applies; with no agent
// configured there, each call is logged with its status and cause, and the
// software is installed and removed all the same.
TEST_F(MsiPackage, WithoutAnAgentEveryFailureIsLoggedWithItsCauseAndTheInstallGoesOn) {
  wchar_t programData[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH);
  const std::wstring defaultConfig = std::wstring(programData, n) + L"\\Velmor\\agent.ini";
  ASSERT_FALSE(Exists(defaultConfig)) << "this test needs a machine without " << Utf8(defaultConfig);
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", nullptr);

  ASSERT_EQ(Run(L"/i", scratch_ + L"\\install.log", L""), 0u);
  EXPECT_TRUE(Exists(InstallDirectory() + L"\\velmor.dll"));
  const std::vector<std::string> lines = VelmorLines(scratch_ + L"\\install.log");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("agent configuration by the library's default"), std::string::npos) << lines[0];
  const std::string missing = "agent configuration " + Utf8(defaultConfig) +
                              " (the default: VELMOR_AGENT_CONFIG is not set) does not exist";
  EXPECT_EQ(lines[2].rfind("Velmor: VELMOR_AddInstallRecordW(", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(") -> 4 VELMOR_E_CANNOT_OPEN; cause: " + missing + "; [Agent] WorkDirectory is needed; "
                          "the install goes on"),
            std::string::npos)
      << lines[2];
  EXPECT_NE(lines[4].find(") -> 6017 VELMOR_E_CANNOT_DO; cause: " + missing + "; the install goes on"),
            std::string::npos)
      << lines[4];

  ASSERT_EQ(Run(L"/x", scratch_ + L"\\remove.log", L""), 0u);
  const std::vector<std::string> removal = VelmorLines(scratch_ + L"\\remove.log");
  ASSERT_EQ(removal.size(), 4u);
  EXPECT_NE(removal[2].find(") -> 4 VELMOR_E_CANNOT_OPEN; cause: " + missing), std::string::npos) << removal[2];
  EXPECT_FALSE(Exists(InstallDirectory()));
}

}  // namespace
