// velmor.dll finds the XML component beside itself: a copy of velmor.dll without
// zqXMLParser.dll beside it refuses to store or read user data (6017), writes
// nothing and changes no output, although this program's own directory holds the
// component. (A program of its own: it must not have velmor.dll loaded already.)
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/agent_env.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr unsigned kRoomy = 64;

// velmor.dll copied to a directory of its own, with or without the XML component.
class CopiedLibrary {
public:
  CopiedLibrary(const std::wstring& directory, bool withComponent) {
    CreateDirectoryW(directory.c_str(), nullptr);
    for (const wchar_t* file : {L"velmor.dll", L"zqXMLParser.dll"}) {
      if (!withComponent && std::wstring(file) != L"velmor.dll") continue;
      EXPECT_TRUE(CopyFileW((test::ProgramDirectory() + L"\\" + file).c_str(), (directory + L"\\" + file).c_str(), FALSE));
    }
    module_ = LoadLibraryW((directory + L"\\velmor.dll").c_str());
    EXPECT_NE(module_, nullptr);
    store = reinterpret_cast<decltype(store)>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "VELMOR_UserInfo")));
    read = reinterpret_cast<decltype(read)>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "VELMOR_ReadUserInfo")));
    EXPECT_TRUE(store && read);
  }
  ~CopiedLibrary() {
    if (module_) FreeLibrary(module_);
  }
  decltype(&VELMOR_UserInfo) store = nullptr;
  decltype(&VELMOR_ReadUserInfo) read = nullptr;

private:
  HMODULE module_ = nullptr;
};

TEST(UserInfoComponentLocation, WithoutTheXmlComponentNothingIsWrittenOrChanged) {
  test::TempAgentEnvironment env;
  const std::wstring file = env.targetRoot() + L"\\local\\userdata.xml";
  const wchar_t* arguments[] = {L"TARGET=.", L"USER=Bob"};
  std::array<wchar_t, kRoomy> buffer{L'#'};
  unsigned count = kRoomy, other = kRoomy;
  {
    CopiedLibrary complete(env.root() + L"\\complete", true);
    ASSERT_TRUE(complete.store && complete.read);
    const wchar_t* alice[] = {L"TARGET=.", L"USER=Alice"};
    ASSERT_EQ(complete.store(2, alice), 0);
  }
  const std::string before = test::ReadBytes(file);
  ASSERT_NE(before.find("Alice"), std::string::npos);
  {
    CopiedLibrary alone(env.root() + L"\\alone", false);
    ASSERT_TRUE(alone.store && alone.read);
    EXPECT_EQ(alone.store(2, arguments), VELMOR_E_CANNOT_DO);
    EXPECT_EQ(test::ReadBytes(file), before);
    EXPECT_EQ(alone.read(L".", buffer.data(), &count, nullptr, &other, nullptr, &other, nullptr, &other),
              VELMOR_E_CANNOT_DO);
    EXPECT_EQ(buffer[0], L'#');
    EXPECT_EQ(count, kRoomy);
    EXPECT_EQ(other, kRoomy);
  }
  CopiedLibrary complete(env.root() + L"\\complete-again", true);
  ASSERT_TRUE(complete.store && complete.read);
  EXPECT_EQ(complete.read(L".", buffer.data(), &count, nullptr, &other, nullptr, &other, nullptr, &other), 0);
  EXPECT_EQ(std::wstring(buffer.data()), L"Alice");
}

}  // namespace
}  // namespace velmor
