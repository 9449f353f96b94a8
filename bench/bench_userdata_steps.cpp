// Where the time of VELMOR_UserInfo and VELMOR_ReadUserInfo goes: the steps of
// a user-data call through the same framework holder and XML component the
// library uses, each timed on its own (median of <calls> calls, 100 unless
// given), on a thread without COM and on one that has it.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_userdata_steps.exe [calls]
//
// Steps: the component's library loaded and its parser made; a document made
// (COM started on a thread without it, and the DOM created); the file loaded;
// the facts set or read; the document saved (temporary file, flushed, moved
// over the old one); everything released (the DOM, COM, the component's
// library). Beside them, the floors of bench_calls: reading the file, and
// reading it and writing it back.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_files.h"
#include "bench_timing.h"
#include "agentlibs/framework/xml_interfaces.h"
#include "common/mainapi/zqptr.h"

using velmor::bench::Now;
using velmor::bench::ReadAll;
using velmor::bench::WriteAll;
using velmor::bench::Median;

namespace {

int failures = 0;

enum Step { kComponent, kDocument, kLoad, kFacts, kSave, kRelease, kSteps };

bool StepsOfOneCall(const std::wstring& path, bool store, int i, double (&times)[kSteps]) {
  using namespace velmor;
  double t = Now();
  const auto lap = [&](Step step) {
    const double now = Now();
    times[step] = (now - t) * 1e6;
    t = now;
  };
  bool ok = true;
  {
    ZQptr<IZQXMLParser> parser;
    ZQptr<IZQXMLDocument> document;
    ok = parser.CreateInstance(kXmlParserLibrary, IZQXMLParser::kName, L"bench");
    lap(kComponent);
    ok = ok && parser->CreateDocument(document) == 0;
    lap(kDocument);
    ok = ok && document->Load(path.c_str()) == 0 && document->FindElement(L"userdata", kXmlRootElement) == 0;
    lap(kLoad);
    const std::wstring value = L"value " + std::to_wstring(i % 2);
    std::wstring text;
    for (const wchar_t* element : {L"user_item_1", L"user_item_2", L"user_item_3"}) {
      if (!store) {
        (void)document->GetElementText(text, element, kXmlChildOfRoot, kXmlTextReserved);
      } else if (document->FindChild(element, kXmlChildOfRoot) == 0) {
        ok = ok && document->SetText(value.c_str(), kXmlReplaceText) == 0;
      } else {
        ok = ok && document->AddChild(element, value.c_str()) == 0;
      }
    }
    lap(kFacts);
    if (store) ok = ok && document->Save(path.c_str()) == 0;
    lap(kSave);
  }
  lap(kRelease);
  return ok;
}

void PrintSteps(const char* title, const std::wstring& path, bool store, int calls) {
  constexpr const char* kNames[kSteps] = {"component load + parser", "document (COM, DOM)", "load",
                                          "facts (3 set / read)", "save (atomic)", "release (DOM, COM, component)"};
  std::vector<double> steps[kSteps];
  for (int i = 0; i < calls + 10; ++i) {
    double times[kSteps] = {};
    if (!StepsOfOneCall(path, store, i, times)) ++failures;
    if (i < 10) continue;  // warm-up
    for (int s = 0; s < kSteps; ++s) steps[s].push_back(times[s]);
  }
  double total = 0;
  printf("\n%s, median us per step\n", title);
  for (int s = 0; s < kSteps; ++s) {
    if (!store && s == kSave) continue;
    const double median = Median(steps[s]);
    total += median;
    printf("  %-32s %9.1f\n", kNames[s], median);
  }
  printf("  %-32s %9.1f\n", "sum of the medians", total);
}

double MedianOf(int calls, bool (*work)(const std::wstring&), const std::wstring& path) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const double start = Now();
    if (!work(path)) ++failures;
    times.push_back((Now() - start) * 1e6);
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring directory = std::wstring(temp) + L"velmor-bench-steps-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring path = directory + L"\\userdata.xml";
  CreateDirectoryW(directory.c_str(), nullptr);
  WriteAll(path,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<userdata><user_item_1>value 1</user_item_1>"
           "<user_item_2>value 1</user_item_2><user_item_3>value 1</user_item_3></userdata>\r\n");

  printf("Steps of the user-data calls, median of %d calls each\n", calls);
  PrintSteps("VELMOR_UserInfo, thread without COM", path, true, calls);
  PrintSteps("VELMOR_ReadUserInfo, thread without COM", path, false, calls);
  // A caller whose thread has COM already (an installer's main thread): the
  // component neither starts nor ends it, and the DOM's library stays loaded.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PrintSteps("VELMOR_UserInfo, thread with COM", path, true, calls);
  PrintSteps("VELMOR_ReadUserInfo, thread with COM", path, false, calls);
  if (SUCCEEDED(com)) CoUninitialize();

  printf("\nFloors: read the file %.1f us; read it and write it back %.1f us\n",
         MedianOf(calls, [](const std::wstring& p) { return !ReadAll(p).empty(); }, path),
         MedianOf(calls, [](const std::wstring& p) { return WriteAll(p, ReadAll(p)); }, path));

  DeleteFileW(path.c_str());
  RemoveDirectoryW(directory.c_str());
  if (failures) printf("failures: %d\n", failures);
  return failures ? 1 : 0;
}
