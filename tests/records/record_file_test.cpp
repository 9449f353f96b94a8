// The record file operations on their own: where a line goes, its bytes in the
// file, and the conversion of a record's text field.
#include <windows.h>

#include <gtest/gtest.h>

#include "records/record_file.h"
#include "support/agent_env.h"
#include "velmor.h"

namespace velmor {
namespace {

TEST(RecordFile, AppendsNarrowTextWithCrLfAfterWhatTheFileHeld) {
  test::TempAgentEnvironment env;
  const std::wstring conf = env.workDirectory() + L"\\ivm\\conf";
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW(conf.c_str(), nullptr);
  const std::wstring local = conf + L"\\detfile.swd";
  test::WriteBytes(local, "old\r\n");
  // Null and empty targets both mean the local file; a line feed inside a
  // line is stored as a text-mode stream stores it.
  EXPECT_EQ(AppendRecordLine(L"2602 = a\tb\n", nullptr), VELMOR_OK);
  EXPECT_EQ(AppendRecordLine(L"x\ny\n", L""), VELMOR_OK);
  EXPECT_EQ(test::ReadBytes(local), "old\r\n2602 = a\tb\r\nx\r\ny\r\n");

  EXPECT_EQ(AppendRecordLine(L"t\n", test::HostName().c_str()), VELMOR_OK);
  EXPECT_EQ(test::ReadBytes(env.targetRoot() + L"\\local\\kvd\\detfile.swd"), "t\r\n");
  EXPECT_EQ(AppendRecordLine(L"t\n", L"nobody"), VELMOR_E_CANNOT_OPEN);
}

TEST(RecordFile, FieldsConvertByTheCurrentStringType) {
  const int saved = QVStrBuf::getCurrentStringType();
  QVStrBuf narrow("abc");
  QVStrBuf wide(reinterpret_cast<const unsigned short*>(L"wide"));
  QVStrBuf none;
  QVStrBuf::setCurrentStringType(0);
  EXPECT_EQ(ConvertRecordField(narrow), L"abc");
  EXPECT_FALSE(ConvertRecordField(none));
  QVStrBuf::setCurrentStringType(1);
  EXPECT_EQ(ConvertRecordField(wide), L"wide");
  QVStrBuf::setCurrentStringType(saved);
}

}  // namespace
}  // namespace velmor
