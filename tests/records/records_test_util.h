// Building record structures through velmor.dll's exported QVStrBuf, and the
// record file's lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmor.h"

namespace velmor::test {

// A record's texts in its own numbering (text1 first); nullopt: the field holds
// no text. Texts are ASCII here; a wide record gets the same characters.
using RecordTexts = std::vector<std::optional<std::string>>;

template <class Record>
struct RecordFields;
template <>
struct RecordFields<InstallRecord> {
  static constexpr QVStrBuf InstallRecord::*texts[] = {&InstallRecord::text1, &InstallRecord::text2,
                                                       &InstallRecord::text3, &InstallRecord::text4,
                                                       &InstallRecord::text5, &InstallRecord::text6};
};
template <>
struct RecordFields<UninstallRecord> {
  static constexpr QVStrBuf UninstallRecord::*texts[] = {
      &UninstallRecord::text1, &UninstallRecord::text2, &UninstallRecord::text3, &UninstallRecord::text4,
      &UninstallRecord::text5, &UninstallRecord::text6, &UninstallRecord::text7};
};
template <>
struct RecordFields<SWDetectedRecord> {
  static constexpr QVStrBuf SWDetectedRecord::*texts[] = {
      &SWDetectedRecord::text1, &SWDetectedRecord::text2, &SWDetectedRecord::text3, &SWDetectedRecord::text4,
      &SWDetectedRecord::text5, &SWDetectedRecord::text6, &SWDetectedRecord::text7, &SWDetectedRecord::text8};
};
template <>
struct RecordFields<SWUndetectedRecord> {
  static constexpr QVStrBuf SWUndetectedRecord::*texts[] = {&SWUndetectedRecord::text1, &SWUndetectedRecord::text2,
                                                            &SWUndetectedRecord::text3};
};

inline std::u16string WideOf(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline void SetText(QVStrBuf& field, const std::optional<std::string>& text, bool wide) {
  if (!text) {
    field = static_cast<const char*>(nullptr);
  } else if (wide) {
    const std::u16string w = WideOf(*text);
    field = reinterpret_cast<const unsigned short*>(w.c_str());
  } else {
    field = text->c_str();
  }
}

template <class Record>
void FillRecord(Record& record, const RecordTexts& texts, bool wide) {
  const auto& fields = RecordFields<Record>::texts;
  for (size_t i = 0; i < std::size(fields); ++i) {
    SetText(record.*fields[i], i < texts.size() ? texts[i] : std::nullopt, wide);
  }
  if constexpr (requires { record.date; }) {
    record.date = {2009, 3, 7};
    record.time = {9, 5};
  }
}

// The record calls of one kind.
template <class Record>
struct RecordCalls {
  int(VELMOR_CALL* a)(Record*);
  int(VELMOR_CALL* w)(Record*);
  int(VELMOR_CALL* exA)(Record*, const char*);
  int(VELMOR_CALL* exW)(Record*, const wchar_t*);
};
#define VELMOR_RECORD_CALLS(Kind) \
  {VELMOR_Add##Kind##RecordA, VELMOR_Add##Kind##RecordW, VELMOR_Add##Kind##RecordExA, VELMOR_Add##Kind##RecordExW}

inline bool IsIdentifier(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return true;
}

// Lines of a record file, split at CRLF; a byte left after the last CRLF is
// reported as a last line of its own.
inline std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// A line without its identifier column's text; empty when the line does not
// end in a well-formed identifier.
inline std::string WithoutIdentifier(const std::string& line) {
  if (line.size() < 36 || !IsIdentifier(line.substr(line.size() - 36))) return "<no identifier>";
  return line.substr(0, line.size() - 36);
}

}  // namespace velmor::test
