/* A caller built the way an MSVC project builds one: MSVC ABI, linked against
   lib\x86\velmor.lib or lib\x64\velmor.lib, no C runtime (only velmor.dll's exports
   and kernel32), as a custom action or a small tool might be. It leaves an
   exit-code message and reads it back, and appends an install record whose text
   fields and date sit where this architecture's layout puts them. Exit code: 0, or
   the first status that was wrong.

   Built by the tests as (x64: --target=x86_64-pc-windows-msvc):
     clang --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector -c msvc_caller.c
     lld-link -nodefaultlib -subsystem:console -entry:caller_start msvc_caller.obj velmor.lib kernel32.lib
   MSVC's cl (/GS-) and link take the same options. */
#include "velmor.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static void say(const char* text) {
  unsigned long length = 0, written = 0;
  while (text[length]) ++length;
  WriteFile(GetStdHandle((unsigned long)-11 /* standard output */), text, length, &written, 0);
}

static void text(QVStrBuf* field, const wchar_t* value) {
  int length = 0;
  while (value[length]) ++length;
  field->buffer = (void*)value;
  field->capacity = (length + 1) * (int)sizeof(wchar_t);
}

static int same(const wchar_t* a, const wchar_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

void caller_start(void) {
  wchar_t message[256];
  InstallRecord record;
  int status;

  if ((status = VELMOR_ExitCodeMsg(L"done by an MSVC caller")) != VELMOR_OK) ExitProcess(status);
  message[0] = 0;
  if ((status = VELMOR_ReadExitCodeMsg(message)) != VELMOR_OK) ExitProcess(status);
  if (!same(message, L"done by an MSVC caller")) { say("exit-code message differs\n"); ExitProcess(1); }

  text(&record.text1, L"MsvcApp");
  text(&record.text2, L"1.0");
  text(&record.text3, L"Setup");
  record.date.year = 2009;
  record.date.month = 3;
  record.date.day = 7;
  record.time.hour = 9;
  record.time.minute = 5;
  text(&record.text4, L"four");
  text(&record.text5, L"five");
  text(&record.text6, L"six");
  if ((status = VELMOR_AddInstallRecordW(&record)) != VELMOR_OK) ExitProcess(status);

  /* A refused call reports its code through the same convention. */
  if ((status = VELMOR_AddInstallRecordW(0)) != VELMOR_E_CANNOT_DO) { say("null record not refused\n"); ExitProcess(2); }

  say("msvc caller: ok\n");
  ExitProcess(0);
}
