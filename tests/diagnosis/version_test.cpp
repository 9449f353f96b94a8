// Every module the project ships carries the one project version in its version
// resource, read back the way Windows Explorer and MSI file-version rules read it,
// and the build (version and commit) as its product version string.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"
#include "velmor_build_id.h"
#include "velmor_version.h"

namespace {

std::wstring StringValue(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // A lookup failure returns the sentinel text "<absent>". Strings are looked up only in the
  // 040904B0 table, so strings stored under another language or code page also read as absent.
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value) return L"<absent>";
  // The value points into block, so it is copied into the returned wstring while block is still
  // alive.
  return static_cast<const wchar_t*>(value);
}

TEST(VersionResource, EveryModuleCarriesTheProjectVersion) {
  const std::wstring version = VELMOR_VERSION_WTEXT;
  // Semantic-versioning build metadata: "+g" and at least 7 hex digits of the
  // commit, or "+unknown" outside a git checkout.
  const std::wstring build = VELMOR_BUILD_WTEXT;
  // rfind from position 0 tests for a prefix: the build must start with the version and a '+'.
  ASSERT_EQ(build.rfind(version + L"+", 0), 0u) << velmor::test::Utf8(build);
  const std::wstring commit = build.substr(version.size() + 1);
  // Builds look like "<version>+g1a2b3c4": a 'g' and at least 7 hex digits make at least 8
  // characters. Only lowercase hex is accepted.
  EXPECT_TRUE(commit == L"unknown" || (commit.size() >= 8 && commit[0] == L'g' &&
                                       commit.find_first_not_of(L"0123456789abcdef", 1) == std::wstring::npos))
      << velmor::test::Utf8(build);
  // MAKELONG puts its second argument in the high word, so major 2 and minor 5 give 0x00020005.
  // The low pair holds the patch and a fourth field of 0.
  const DWORD high = MAKELONG(VELMOR_VERSION_MINOR, VELMOR_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, VELMOR_VERSION_PATCH);
  for (const wchar_t* module : {L"velmor.dll", L"zqTrace.dll", L"zqKelApi.dll", L"zqXMLParser.dll", L"velmorctl.exe",
                                L"velmor-agent.exe", L"qv_acmd.exe", L"velmor-demo-uninstaller.exe"}) {
    SCOPED_TRACE(velmor::test::Utf8(module));
    const std::wstring path = velmor::test::ProgramDirectory() + L"\\" + module;
    DWORD handle = 0;
    // A size of 0 means the module has no version resource. The handle it returns is not used
    // afterwards.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" returns the fixed VS_FIXEDFILEINFO block, whose dwSignature must hold the
    // standard 0xFEEF04BD value.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    // The file type follows the module's extension: VFT_APP for each .exe and VFT_DLL for the
    // rest.
    const bool program = std::wstring(module).ends_with(L".exe");
    EXPECT_EQ(fixed->dwFileType, program ? static_cast<DWORD>(VFT_APP) : static_cast<DWORD>(VFT_DLL));

    EXPECT_EQ(StringValue(block, L"FileVersion"), version);
    EXPECT_EQ(StringValue(block, L"ProductVersion"), build);
    EXPECT_EQ(StringValue(block, L"ProductName"), L"Velmor agent API");
    EXPECT_EQ(StringValue(block, L"OriginalFilename"), module);
    const std::wstring description = StringValue(block, L"FileDescription");
    // The description must be present and start with "Velmor ". Without the first check, a missing
    // description would only show up as a failed prefix test on "<absent>".
    EXPECT_NE(description, L"<absent>");
    EXPECT_EQ(description.rfind(L"Velmor ", 0), 0u) << velmor::test::Utf8(description);
  }
}

}  // namespace
