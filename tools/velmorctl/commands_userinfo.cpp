// velmorctl userinfo set | get
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

// The order matches the argument order of VELMOR_ReadUserInfo and of the printed lines; index i in
// counts and buffers always means kFactKeys[i].
constexpr const wchar_t* kFactKeys[] = {L"USER", L"LOCATION", L"PHONE", L"COMMENT"};
constexpr size_t kFacts = std::size(kFactKeys);
// The target that both set and get use when none is named.
constexpr wchar_t kLocalTarget[] = L".";
// The file may grow between asking for the sizes and reading; ask again a few times.
constexpr int kReadAttempts = 3;

constexpr wchar_t kTargetKeyword[] = L"TARGET";

int RunSet(const Args& args) {
  // Everything after set is passed on as a fact; the word set itself is dropped.
  const std::vector<std::wstring> facts(args.positional().begin() + 1, args.positional().end());
  if (!args.flag(L"pass-through")) {
    // The accepted keys are the four facts and TARGET.
    std::vector<std::wstring> keywords(std::begin(kFactKeys), std::end(kFactKeys));
    keywords.push_back(kTargetKeyword);
    if (const auto error = UnknownKeyword(facts, keywords)) {
      PrintError(L"velmorctl userinfo: " + *error + L"\n");
      return kUsageError;
    }
  }
  // The export reads the first TARGET=. Without one it would look the computer's
  // own name up among the targets, where `get` reads "."; both mean one target here.
  const std::wstring targetPrefix = std::wstring(kTargetKeyword) + L"=";
  std::optional<std::wstring> targetKeyword;
  for (const std::wstring& fact : facts) {
    // The !targetKeyword guard records only the first TARGET=, and the prefix is compared in any
    // case.
    if (!targetKeyword && _wcsnicmp(fact.c_str(), targetPrefix.c_str(), targetPrefix.size()) == 0) {
      targetKeyword = fact.substr(targetPrefix.size());
    }
  }
  const std::optional<std::wstring> targetOption = args.option(L"target");
  // Example: with no target at all, TARGET=. is put first. --target X puts TARGET=X first, which
  // beats any TARGET= among the facts. TARGET=Y alone puts nothing first, and Y is used.
  std::vector<std::wstring> texts;
  // --target, or "." when no TARGET= is given, goes first: the first one wins.
  if (targetOption || !targetKeyword) texts.push_back(targetPrefix + targetOption.value_or(kLocalTarget));
  texts.insert(texts.end(), facts.begin(), facts.end());
  // The reported target follows the same order of precedence.
  ResultFields().text(L"target", targetOption ? *targetOption : targetKeyword.value_or(kLocalTarget));
  std::vector<const wchar_t*> arguments;
  // The pointers point into texts, which stays unchanged until the call returns.
  for (const std::wstring& text : texts) arguments.push_back(text.c_str());
  return Report(L"userinfo", VELMOR_UserInfo(static_cast<int>(arguments.size()), arguments.data()));
}

int RunGet(const Args& args) {
  const std::wstring target = args.option(L"target").value_or(kLocalTarget);
  std::array<unsigned int, kFacts> counts{};
  std::array<std::vector<wchar_t>, kFacts> buffers;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::array<unsigned int, kFacts> capacities{};
    // Each attempt offers the current buffer sizes and resets the counts to them. The first
    // attempt sends null buffers with counts of 0, and the counts that come back decide below
    // whether another round is needed.
    for (size_t i = 0; i < kFacts; ++i) capacities[i] = counts[i] = static_cast<unsigned int>(buffers[i].size());
    const auto data = [&](size_t i) { return buffers[i].empty() ? nullptr : buffers[i].data(); };
    const int status = VELMOR_ReadUserInfo(target.c_str(), data(0), &counts[0], data(1), &counts[1], data(2),
                                           &counts[2], data(3), &counts[3]);
    if (status != VELMOR_OK) return Report(L"userinfo", status);
    bool complete = true;
    for (size_t i = 0; i < kFacts; ++i) {
      // A count above what was offered means the buffer was too small: it is resized to that count
      // and the loop asks again. Example: USER needs 6 and 0 were offered, so the buffer grows to
      // 6. The next attempt offers 6 and is complete unless something grew meanwhile.
      if (counts[i] > capacities[i]) {
        buffers[i].assign(counts[i], L'\0');
        complete = false;
      }
    }
    if (complete) {
      std::wstring out;
      JsonObject facts;
      for (size_t i = 0; i < kFacts; ++i) {
        // A fact whose buffer is still empty prints as an empty text instead of a null pointer
        // being read.
        const std::wstring value = data(i) ? data(i) : L"";
        out += std::wstring(kFactKeys[i]) + L"=" + value + L"\n";
        facts.text(kFactKeys[i], value);
      }
      ResultFields().text(L"target", target).object(L"facts", facts);
      Say(out);
      return VELMOR_OK;
    }
  }
  // Reached only when some count outgrew its buffer on every one of the three attempts.
  PrintError(L"velmorctl userinfo: the user data kept changing while it was read; try again\n");
  return VELMOR_E_CANNOT_DO;
}

int RunUserInfo(const Args& args) {
  const auto& p = args.positional();
  if (!p.empty() && p[0] == L"set") return RunSet(args);
  // get takes no further positionals; set takes any number of facts.
  if (p.size() == 1 && p[0] == L"get") return RunGet(args);
  PrintError(L"usage: velmorctl userinfo set [--target T] [--pass-through] KEY=value... | get [--target T]\n");
  return kUsageError;
}

const CommandRegistration userinfo(
    {L"userinfo", L"store or read the four facts about a target's user",
     L"usage: velmorctl userinfo set [--target T] [--pass-through] KEY=value...\n"
     L"       velmorctl userinfo get [--target T]\n"
     L"set stores facts in the target's userdata.xml; keys (any case): USER, LOCATION, PHONE,\n"
     L"COMMENT, and TARGET (the first one counts; --target T comes before all). Without a\n"
     L"target, set and get both mean \".\". Facts not named keep their values; KEY= stores\n"
     L"an empty text. Any other argument is refused (2) unless --pass-through hands it to\n"
     L"the library as it is (which ignores what it does not know).\n"
     L"get prints USER=, LOCATION=, PHONE= and COMMENT= lines for the target (default \".\";\n"
     L"the computer's name and \"/\" forms are accepted).\n"
     L"Exit code 0: done; 6017: unknown target, XML component missing, or a value with a\n"
     L"control character; 4: userdata.xml cannot be written.\n"
     L"example: velmorctl userinfo set --target . USER=Alice PHONE=555\n"
     L"         velmorctl userinfo get --target .\n",
     L"target", RunUserInfo, L"pass-through"});

}  // namespace
}  // namespace velmorctl
