// The C++ members velmor.dll exports beside its functions, as a caller built with
// the same compiler reaches them: by name in the export table, and called
// through the import library.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"
#include "velmor.h"
#include "velmor/configfile.h"
#include "velmor/file.h"

namespace {

using velmor::test::Exists;
using velmor::test::MakeTempDirectory;
using velmor::test::RemoveTree;
using velmor::test::WriteBytes;

// "_ZN" <length><class> <member>: a member's name as this compiler exports it.
std::string Member(const std::string& cls, const char* member, bool constant = false) {
  return std::string(constant ? "_ZNK" : "_ZN") + std::to_string(cls.size()) + cls + member;
}

TEST(ExportedClasses, MembersAreInTheExportTable) {
  const HMODULE dll = GetModuleHandleW(L"velmor.dll");
  ASSERT_NE(dll, nullptr);
  std::vector<std::string> names = {
      // ConfigFile: the code-page accessors, the copies and the size.
      Member("ConfigFile", "11getCodepageEv", true),
      Member("ConfigFile", "15getReadCodepageEv", true),
      Member("ConfigFile", "16getWriteCodepageEv", true),
      Member("ConfigFile", "16getForceCodepageEv", true),
      Member("ConfigFile", "15setReadCodepageEi"),
      Member("ConfigFile", "16setWriteCodepageEi"),
      Member("ConfigFile", "16setForceCodepageEi"),
      Member("ConfigFile", "C1ERKS_"),
      Member("ConfigFile", "aSERKS_"),
      Member("ConfigFile", "6sizeOfEv", true),
      // File and FilePath.
      Member("File", "C1ERK8FilePath"),
      Member("File", "C1ERKS_"),
      Member("File", "aSERKS_"),
      Member("File", "6removeEv"),
      Member("File", "6sizeOfEv", true),
      Member("FilePath", "C1EPKw"),
      Member("FilePath", "C1ERKS_"),
      Member("FilePath", "aSERKS_"),
      Member("FilePath", "6sizeOfEv", true),
  };
  // The exception classes: the constructor that also serves as default
  // constructor, the copy assignment and the virtual destructor.
  for (const char* cls : {"Fault", "SoftAbort", "InternalError", "OutOfMemory", "OutOfBounds", "AlreadyOpened",
                          "AlreadyClosed", "ParameterError", "SequenceError", "AccessError"}) {
    for (const char* member : {"C1EPKwS1_", "aSERKS_", "D0Ev", "D1Ev"}) names.push_back(Member(cls, member));
  }
  for (const std::string& name : names) EXPECT_NE(GetProcAddress(dll, name.c_str()), nullptr) << name;
}

TEST(ExportedClasses, ConfigFileCodePagesThroughTheDll) {
  ConfigFile file;
  EXPECT_EQ(file.getCodepage(), 1);
  file.setReadCodepage(850);
  file.setWriteCodepage(65001);
  file.setForceCodepage(1);
  EXPECT_EQ(file.getReadCodepage(), 850);
  EXPECT_EQ(file.getWriteCodepage(), 65001);
  EXPECT_EQ(file.getForceCodepage(), 1);
  const ConfigFile copy(file);
  EXPECT_EQ(copy.getWriteCodepage(), 65001);
  EXPECT_EQ(copy.sizeOf(), static_cast<int>(sizeof(ConfigFile)));
}

TEST(ExportedClasses, FileDeletesItsFile) {
  const std::wstring dir = MakeTempDirectory(L"velmor-file");
  const std::wstring path = dir + L"\\gone.txt";
  WriteBytes(path, "x");
  FilePath name(path.c_str());
  File file(name);
  File copy(file);  // member by member: the same file
  EXPECT_STREQ(copy.path().path(), path.c_str());
  EXPECT_TRUE(copy.remove());
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(file.remove());  // nothing left to delete
  EXPECT_FALSE(File(FilePath()).remove());
  EXPECT_FALSE(File(FilePath(dir.c_str())).remove());  // a directory is not a file
  EXPECT_TRUE(Exists(dir));

  FilePath other(L"other");
  other = name;
  EXPECT_STREQ(other.path(), path.c_str());
  File assigned{FilePath()};
  assigned = file;
  EXPECT_STREQ(assigned.path().path(), path.c_str());
  EXPECT_EQ(name.sizeOf(), static_cast<int>(sizeof(FilePath)));
  EXPECT_EQ(file.sizeOf(), static_cast<int>(sizeof(File)));
  RemoveTree(dir);
}

}  // namespace
