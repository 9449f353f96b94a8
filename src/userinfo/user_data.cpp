#include "userinfo/user_data.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_files.h"
#include "agentlibs/os/files.h"
#include "agentlibs/config/computer_name.h"
#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/text/wide.h"
#include "agentlibs/framework/xml_interfaces.h"
#include "common/mainapi/target_names.h"
#include "common/mainapi/zqptr.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr wchar_t kCallerName[] = L"qv_aapi";
constexpr wchar_t kRootElement[] = L"userdata";
constexpr int kComputerNameChars = 256;
constexpr wchar_t kUserDataWhat[] = L"user data";

// "<target root>\<directory>\userdata.xml"; nullopt when the target root is not
// configured, the target has no directory (the file would land in the root, or
// in the root of the current drive) or the path would not fit.
std::optional<std::wstring> UserDataPath(const AgentConfig& config, const std::wstring& directory) {
  const std::wstring root = config.TargetRoot();
  if (root.empty() || directory.empty()) return std::nullopt;
  return UserDataFilePath(TargetDirectoryPath(root, directory));
}

std::wstring ElementName(size_t fact) { return ToWString(kUserFacts[fact].element); }

// The target the caller's data names: the text after the first "TARGET=",
// normalised; without one (or with an empty one) the computer's name as the agent
// gives it by default, taken as it is.
std::wstring StoreTargetName(const AgentConfig& config, int count, const wchar_t* const* arguments) {
  for (int i = 0; i < count; ++i) {
    if (!arguments[i]) continue;
    const std::u16string_view argument = AsU16(arguments[i]);
    if (const std::optional<size_t> offset = ValueAfterKey(argument, kTargetKey)) {
      if (*offset == argument.size()) break;
      return NormalizeTargetName(config, std::wstring_view(arguments[i] + *offset));
    }
  }
  wchar_t computerName[kComputerNameChars] = L"";
  (void)GetComputerNameText(config, GetComputerNameForm(), computerName, kComputerNameChars);
  return computerName;
}

// The XML component and an empty document of it. Declared in this order, the
// document is released before the component that made it.
struct XmlSession {
  explicit XmlSession(const AgentConfig& config)
      : parser(ZQTraceSwitch{config.TraceLevel()}), document(ZQTraceSwitch{config.TraceLevel()}) {}

  ZQptr<IZQXMLParser> parser;
  ZQptr<IZQXMLDocument> document;

  // False when the component or a document cannot be had.
  bool Open() {
    if (!parser.CreateInstance(kXmlParserLibrary, IZQXMLParser::kName, kCallerName)) return false;
    return parser->CreateDocument(document) == 0 && document.IsValid();
  }
};

void StoreEmpty(const UserFactOutput& output) {
  if (output.buffer && *output.count != 0) output.buffer[0] = L'\0';
  *output.count = 1;
}

void StoreText(const UserFactOutput& output, const std::wstring& text) {
  const size_t needed = text.size() + 1;
  // A buffer too small is left as it was: the caller learns the size and asks again.
  if (output.buffer && *output.count >= needed) {
    text.copy(output.buffer, text.size());
    output.buffer[text.size()] = L'\0';
  }
  *output.count = static_cast<unsigned int>(needed);
}

}  // namespace

int StoreUserInfo(int count, const wchar_t* const* arguments) {
  const AgentConfigRef config = AgentConfig::Load();
  const std::wstring targetName = StoreTargetName(*config, count, arguments);
  if (targetName.empty()) return VELMOR_E_CANNOT_DO;
  const std::optional<std::vector<TargetRecord>> targets = config->Targets();
  if (!targets) return VELMOR_E_CANNOT_DO;
  const TargetRecord* target = nullptr;
  for (const TargetRecord& candidate : *targets) {
    if (EqualsIgnoreCase(AsU16(candidate.name), AsU16(targetName))) {
      target = &candidate;
      break;
    }
  }
  if (!target) {
    ReportUnknownTarget(targetName);
    return VELMOR_E_CANNOT_DO;
  }
  const std::optional<std::wstring> path = UserDataPath(*config, target->directory);
  if (!path) return VELMOR_E_CANNOT_DO;

  XmlSession xml(*config);
  if (!xml.Open()) return VELMOR_E_CANNOT_DO;
  // Another process storing facts for the target at the same moment would save
  // its document over this one (or this one over its), and a store answered with
  // success would be lost: each load, change and save runs alone.
  const FileUpdateLock lock(*path);
  if (!lock.ok()) {
    ReportError(L"user data " + *path + L" is being changed by another process for too long; nothing is stored");
    return VELMOR_E_CANNOT_OPEN;
  }
  // A missing file, or one that holds no XML, leaves the document empty: the
  // store starts afresh. A file that is there but cannot be read now (another
  // process holds it without sharing) still holds facts; a fresh document saved
  // over it once it is free would lose them.
  if (xml.document->Load(path->c_str()) == kXmlCannotRead) {
    const DWORD error = GetLastError();
    ReportFileFailure(kUserDataWhat, *path, L"read, so nothing is stored over it", error);
    return VELMOR_E_CANNOT_OPEN;
  }
  bool changed = false;
  if (xml.document->FindElement(kRootElement, kXmlRootElement) != 0) {
    if (xml.document->CreateRoot(kRootElement, kXmlNewRoot) != 0) return VELMOR_E_CANNOT_DO;
    changed = true;
  }
  for (int i = 0; i < count; ++i) {
    if (!arguments[i]) continue;
    const std::optional<UserFactArgument> match = MatchUserFact(AsU16(arguments[i]));
    if (!match) continue;
    const std::wstring element = ElementName(match->fact);
    const wchar_t* value = arguments[i] + match->valueOffset;
    std::wstring stored;
    int result = 0;
    if (xml.document->GetElementText(stored, element.c_str(), kXmlChildOfRoot, kXmlTextReserved) != 0) {
      result = xml.document->AddChild(element.c_str(), value);
      changed = true;
    } else if (stored != value) {
      result = xml.document->SetText(value, kXmlReplaceText);
      changed = true;
    }
    // A value the document cannot hold (a control character, half a surrogate
    // pair) stops the call before anything is saved: no fact is half-stored.
    if (result != 0) return VELMOR_E_CANNOT_DO;
  }
  // Facts that are all stored already leave the file as it is: nothing to save.
  if (!changed) return VELMOR_OK;
  // Reported, so that a caller never takes facts as stored that are not.
  if (xml.document->Save(path->c_str()) != 0) {
    ReportFileFailure(kUserDataWhat, *path, L"saved", FailedSaveError(*path));
    return VELMOR_E_CANNOT_OPEN;
  }
  return VELMOR_OK;
}

int ReadUserInfo(const wchar_t* target, const UserFactOutputs& outputs) {
  const AgentConfigRef config = AgentConfig::Load();
  TargetRecord record{NormalizeTargetName(*config, std::wstring_view(target)), L""};
  if (config->LookupTarget(record) != 0) return VELMOR_E_CANNOT_DO;
  const std::optional<std::wstring> path = UserDataPath(*config, record.directory);
  if (!path) return VELMOR_E_CANNOT_DO;

  XmlSession xml(*config);
  if (!xml.Open()) return VELMOR_E_CANNOT_DO;
  // A store of another process may be replacing the file (Wine keeps it from
  // being opened for that moment) or writing it in place: the read waits for it.
  const FileUpdateLock lock(*path);
  if (!lock.ok()) return VELMOR_E_CANNOT_DO;
  // A file that is there but cannot be read gives empty facts, as ever, and is named.
  if (xml.document->Load(path->c_str()) == kXmlCannotRead) (void)FileFailure(0, kUserDataWhat, *path, L"read");
  const bool hasRoot = xml.document->FindElement(kRootElement, kXmlRootElement) == 0;
  for (size_t fact = 0; fact < outputs.size(); ++fact) {
    std::wstring text;
    if (hasRoot && xml.document->GetElementText(text, ElementName(fact).c_str(), kXmlChildOfRoot, kXmlTextReserved) == 0) {
      StoreText(outputs[fact], text);
    } else {
      StoreEmpty(outputs[fact]);
    }
  }
  return VELMOR_OK;
}

}  // namespace velmor
