// A C++ caller built the way an MSVC project builds a custom action or a small
// tool: MSVC ABI, linked against lib\x86\velmor.lib or lib\x64\velmor.lib, no C
// runtime. Here velmor.h gives QVStrBuf as the plain structure {buffer, capacity}
// (its class form is for MinGW-w64 callers only), so filling a record needs
// nothing from velmor.dll but its exported functions. It appends an install
// record with every text field set and a second one to a named target, and
// checks that a missing required text is refused. Exit code: 0, or the first
// status that was wrong.
//
// Built by the tests as (x64: --target=x86_64-pc-windows-msvc):
//   clang++ --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector -c msvc_cpp_caller.cpp
//   lld-link -nodefaultlib -subsystem:console -entry:caller_start msvc_cpp_caller.obj velmor.lib kernel32.lib
// MSVC's cl (/GS-) and link take the same options.
#include "velmor.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
}

// The layout every caller shares with the library, per architecture.
static_assert(sizeof(QVStrBuf) == 2 * sizeof(void*), "QVStrBuf: pointer and int, padded to pointer size");
static_assert(sizeof(InstallRecord) == 6 * sizeof(QVStrBuf) + 8 + (sizeof(void*) == 8 ? 8 : 4),
              "InstallRecord: six texts, date and time with natural alignment");

namespace {

void Say(const char* text) {
  unsigned long length = 0, written = 0;
  while (text[length]) ++length;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)) /* standard output */, text, length, &written, nullptr);
}

[[noreturn]] void Fail(const char* what, int status) {
  Say(what);
  Say("\n");
  ExitProcess(status ? static_cast<unsigned int>(status) : 1u);
}

// A field points at the caller's own wide text; the library reads it up to its
// terminator and never frees it.
template <int N>
void Set(QVStrBuf& field, const wchar_t (&text)[N]) {
  field.buffer = const_cast<wchar_t*>(text);
  field.capacity = N * static_cast<int>(sizeof(wchar_t));
}

InstallRecord Record() {
  InstallRecord record{};
  Set(record.text1, L"MsvcCppApp");
  Set(record.text2, L"2.0");
  Set(record.text3, L"Setup");
  record.date = {2026, 12, 13};
  record.time = {14, 7};
  Set(record.text4, L"four");
  Set(record.text5, L"");  // optional texts are empty, never left without text
  Set(record.text6, L"six");
  return record;
}

}  // namespace

extern "C" void caller_start() {
  InstallRecord record = Record();
  if (const int status = VELMOR_AddInstallRecordW(&record); status != VELMOR_OK) Fail("local record refused", status);
  if (const int status = VELMOR_AddInstallRecordExW(&record, L"."); status != VELMOR_OK) {
    Fail("record for target . refused", status);
  }

  InstallRecord incomplete = Record();
  incomplete.text3 = QVStrBuf{};  // no text where the install kind requires one
  if (VELMOR_AddInstallRecordW(&incomplete) != VELMOR_E_TEXT3_MISSING) Fail("missing text3 not refused", 2);

  Say("msvc c++ caller: ok\n");
  ExitProcess(0);
}
