// Helper of the tests that run several processes at once, in the agent
// environment it inherits:
//
//   user_info_caller store <KEY> <count>
//     stores KEY=1 ... KEY=<count> for the target "." one call after another.
//     After each store the process reads the facts back: its own must be the value
//     just stored, and every other fact (another process's counter) must never go
//     back. Exit code: 0; the status of a failed call; or 1 when its own fact was
//     overwritten, 2 when another's went back.
//
//   user_info_caller unknown <tag> <count>
//     reads the facts of <count> targets no agent knows, "<tag>-<n>-" followed by
//     a run of "x" of a length that varies with n: each call writes one trace
//     ERROR line of its own length. Exit code: 0, or 3 when a call did not answer
//     6017.
//
// Exit code 5: a usage error.
#include <array>
#include <cwchar>
#include <string>

#include "velmor.h"

namespace {

constexpr int kUsage = 5;
constexpr int kFacts = 4;
const wchar_t* const kKeys[kFacts] = {L"USER", L"LOCATION", L"PHONE", L"COMMENT"};

// The facts as numbers (0 where a fact is empty or not a number); -1 on failure.
int ReadNumbers(std::array<long, kFacts>& numbers) {
  std::array<std::array<wchar_t, 32>, kFacts> texts{};
  std::array<unsigned, kFacts> counts{32, 32, 32, 32};
  const int status = VELMOR_ReadUserInfo(L".", texts[0].data(), &counts[0], texts[1].data(), &counts[1],
                                         texts[2].data(), &counts[2], texts[3].data(), &counts[3]);
  for (int i = 0; i < kFacts; ++i) numbers[i] = wcstol(texts[i].data(), nullptr, 10);
  return status;
}

int Store(const std::wstring& key, int count) {
  int own = -1;
  for (int i = 0; i < kFacts; ++i) {
    if (key == kKeys[i]) own = i;
  }
  if (own < 0) return kUsage;
  std::array<long, kFacts> seen{};
  for (int value = 1; value <= count; ++value) {
    const std::wstring fact = key + L"=" + std::to_wstring(value);
    const wchar_t* arguments[] = {L"TARGET=.", fact.c_str()};
    if (const int status = VELMOR_UserInfo(2, arguments); status != VELMOR_OK) return status;
    std::array<long, kFacts> now{};
    if (const int status = ReadNumbers(now); status != VELMOR_OK) return status;
    if (now[own] != value) return 1;
    for (int i = 0; i < kFacts; ++i) {
      if (i != own && now[i] < seen[i]) return 2;
    }
    seen = now;
  }
  return 0;
}

int ReadUnknown(const std::wstring& tag, int count) {
  for (int n = 0; n < count; ++n) {
    const std::wstring target = tag + L"-" + std::to_wstring(n) + L"-" + std::wstring((n * 7) % 61, L'x');
    wchar_t text[4][8];
    unsigned counts[4] = {8, 8, 8, 8};
    if (VELMOR_ReadUserInfo(target.c_str(), text[0], &counts[0], text[1], &counts[1], text[2], &counts[2], text[3],
                            &counts[3]) != VELMOR_E_CANNOT_DO) {
      return 3;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return kUsage;
  const std::wstring mode = argv[1];
  const int count = std::stoi(argv[3]);
  if (mode == L"store") return Store(argv[2], count);
  if (mode == L"unknown") return ReadUnknown(argv[2], count);
  return kUsage;
}
