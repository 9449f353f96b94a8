// velmorctl userinfo set | get
#include <array>
#include <string>
#include <vector>

#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

constexpr const wchar_t* kFactKeys[] = {L"USER", L"LOCATION", L"PHONE", L"COMMENT"};
constexpr size_t kFacts = std::size(kFactKeys);
constexpr wchar_t kLocalTarget[] = L".";
// The file may grow between asking for the sizes and reading; ask again a few times.
constexpr int kReadAttempts = 3;

int RunSet(const Args& args) {
  std::vector<std::wstring> texts;
  if (const auto target = args.option(L"target")) texts.push_back(L"TARGET=" + *target);  // first: it wins
  texts.insert(texts.end(), args.positional().begin() + 1, args.positional().end());
  std::vector<const wchar_t*> arguments;
  for (const std::wstring& text : texts) arguments.push_back(text.c_str());
  return Report(L"userinfo", VELMOR_UserInfo(static_cast<int>(arguments.size()), arguments.data()));
}

int RunGet(const Args& args) {
  const std::wstring target = args.option(L"target").value_or(kLocalTarget);
  std::array<unsigned int, kFacts> counts{};
  std::array<std::vector<wchar_t>, kFacts> buffers;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::array<unsigned int, kFacts> capacities{};
    for (size_t i = 0; i < kFacts; ++i) capacities[i] = counts[i] = static_cast<unsigned int>(buffers[i].size());
    const auto data = [&](size_t i) { return buffers[i].empty() ? nullptr : buffers[i].data(); };
    const int status = VELMOR_ReadUserInfo(target.c_str(), data(0), &counts[0], data(1), &counts[1], data(2),
                                           &counts[2], data(3), &counts[3]);
    if (status != VELMOR_OK) return Report(L"userinfo", status);
    bool complete = true;
    for (size_t i = 0; i < kFacts; ++i) {
      if (counts[i] > capacities[i]) {
        buffers[i].assign(counts[i], L'\0');
        complete = false;
      }
    }
    if (complete) {
      std::wstring out;
      for (size_t i = 0; i < kFacts; ++i) out += std::wstring(kFactKeys[i]) + L"=" + data(i) + L"\n";
      Print(out);
      return VELMOR_OK;
    }
  }
  PrintError(L"velmorctl userinfo: the user data kept changing while it was read; try again\n");
  return VELMOR_E_CANNOT_DO;
}

int RunUserInfo(const Args& args) {
  const auto& p = args.positional();
  if (!p.empty() && p[0] == L"set") return RunSet(args);
  if (p.size() == 1 && p[0] == L"get") return RunGet(args);
  PrintError(L"usage: velmorctl userinfo set [--target T] KEY=value... | get [--target T]\n");
  return kUsageError;
}

const CommandRegistration userinfo(
    {L"userinfo", L"store or read the four facts about a target's user",
     L"usage: velmorctl userinfo set [--target T] KEY=value...\n"
     L"       velmorctl userinfo get [--target T]\n"
     L"set stores facts in the target's userdata.xml; keys (any case): USER, LOCATION, PHONE,\n"
     L"COMMENT, and TARGET (the first one counts; --target T comes before all). Without a\n"
     L"target the computer's own name is looked up among the agent's targets. Facts not\n"
     L"named keep their values; KEY= stores an empty text.\n"
     L"get prints USER=, LOCATION=, PHONE= and COMMENT= lines for the target (default \".\";\n"
     L"the computer's name and \"/\" forms are accepted).\n"
     L"Exit code 0: done; 6017: unknown target, XML component missing, or a value with a\n"
     L"control character; 4: userdata.xml cannot be written.\n"
     L"example: velmorctl userinfo set --target . USER=Alice PHONE=555\n"
     L"         velmorctl userinfo get --target .\n",
     L"target", RunUserInfo});

}  // namespace
}  // namespace velmorctl
