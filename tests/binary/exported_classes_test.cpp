// The C++ members velmor.dll exports beside its functions, as a caller built with
// the same compiler reaches them: by name in the export table, and called
// through the import library.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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
      // FileSysIterator.
      Member("FileSysIterator", "C1ERK8FilePathPKw"),
      Member("FileSysIterator", "C1ERKS_"),
      Member("FileSysIterator", "aSERKS_"),
      Member("FileSysIterator", "4nextEv"),
      Member("FileSysIterator", "5abortEv"),
      Member("FileSysIterator", "6sizeOfEv", true),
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

// Every name the iterator gives, with 'd' or 'f' in front, in the order given.
std::vector<std::wstring> Walk(FileSysIterator& it) {
  std::vector<std::wstring> names;
  while (it.next()) names.push_back((it.isDirectory() ? L"d:" : L"f:") + std::wstring(it.name()));
  EXPECT_STREQ(it.name(), L"");
  EXPECT_FALSE(it.next());  // stays at the end
  return names;
}

TEST(ExportedClasses, FileSysIteratorWalksMatchingEntries) {
  const std::wstring dir = MakeTempDirectory(L"velmor-iter");
  WriteBytes(dir + L"\\a.cof", "x");
  WriteBytes(dir + L"\\b.cof", "x");
  WriteBytes(dir + L"\\c.cwf", "x");
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub.cof").c_str(), nullptr));
  const FilePath where(dir.c_str());

  FileSysIterator all(where, nullptr);
  std::vector<std::wstring> names = Walk(all);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"d:sub.cof", L"f:a.cof", L"f:b.cof", L"f:c.cwf"}));

  FileSysIterator cof(FilePath((dir + L"\\").c_str()), L"*.cof");
  ASSERT_TRUE(cof.next());
  const std::wstring first = cof.name();
  FileSysIterator copy(cof);  // carries on from the same entry, on its own
  EXPECT_STREQ(copy.name(), first.c_str());
  EXPECT_EQ(Walk(cof).size(), 2u);
  EXPECT_EQ(Walk(copy).size(), 2u);
  FileSysIterator assigned(where, L"*.cwf");
  assigned = FileSysIterator(where, L"*.cof");
  EXPECT_EQ(Walk(assigned).size(), 3u);

  // What gives no entry: nothing matches, no such directory, an empty
  // directory path, a pattern that leads out of the directory.
  const std::wstring missing = dir + L"\\missing";
  struct {
    const wchar_t* directory;
    const wchar_t* pattern;
  } const none[] = {
      {dir.c_str(), L"*.txt"},
      {missing.c_str(), L"*"},
      {L"", L"*"},
      {dir.c_str(), L"..\\*"},
      {dir.c_str(), L"sub.cof/*"},
  };
  for (const auto& c : none) {
    FileSysIterator it(FilePath(c.directory), c.pattern);
    EXPECT_TRUE(Walk(it).empty()) << c.pattern;
  }

  FileSysIterator stopped(where, L"*");
  ASSERT_TRUE(stopped.next());
  stopped.abort();
  EXPECT_STREQ(stopped.name(), L"");
  EXPECT_FALSE(stopped.next());
  EXPECT_EQ(stopped.sizeOf(), static_cast<int>(sizeof(FileSysIterator)));
  RemoveTree(dir);
}

}  // namespace
