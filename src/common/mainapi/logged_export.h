// The one frame of every export. An export defined with
//   VELMOR_LOGGED_EXPORT(Name, (parameters), (arguments), outOfMemoryStatus) { body }
// is the only place where an exception becomes a status (CallLogged): no
// exception may leave an export, since a C caller cannot catch it and with the
// static runtime it ends the caller's process. std::bad_alloc gives the export's
// own out-of-memory status, so does the runtime's OutOfMemory*; any other
// exception of the runtime (XException*, deleted here: the catcher owns it) and
// anything else thrown gives VELMOR_E_CANNOT_DO.
//
// The frame is also the exports' side of the call log (agentlibs/framework/call_log.h): it
// writes one line per call while the log is on,
//   VELMOR_JobProgress(text="copying", value=40) -> 0 VELMOR_OK in 0.153 ms
// and costs one environment lookup while it is off. Its own body, NameBody, is
// what other exports call to use it without a line or a frame of their own: one
// call of the caller, one line, and the caller's out-of-memory status (a narrow
// form declares that of its wide form).
//
// Arguments are shown by type: texts quoted and cut, with secrets masked
// (MaskSecrets; a parameter whose name is a secret name shows "***"); null
// pointers as null; output buffers as (out); counts passed by pointer as &N; a
// KEY=value array as its entries (its length is the int argument just before
// it); records as their kind and text fields (narrow for exports whose name ends
// in A). The log reads only what the export reads: a parameter named reserved…
// is accepted and never used by its export, so it shows (unused) and is not
// touched (callers pass anything there, pointers that point nowhere included).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentlibs/framework/call_log.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"
#include "agentlibs/text/call_log_text.h"
#include "velmor.h"
#include "velmor/exceptions.h"

#define VELMOR_LOGGED_ARGUMENTS(...) , __VA_ARGS__
#define VELMOR_LOGGED_EXPORT(Name, Params, Args, OutOfMemoryStatus)                                     \
  static int Name##Body Params;                                                                          \
  VELMOR_API int VELMOR_CALL Name Params {                                                               \
    return ::velmor::CallLogged(#Name, #Args, OutOfMemoryStatus, [&]() -> int { return Name##Body Args; }  \
                                VELMOR_LOGGED_ARGUMENTS Args);                                           \
  }                                                                                                      \
  static int Name##Body Params

namespace velmor {

// A call as its line shows it: the export's name and its arguments in the log's
// form, "a=1, b=\"x\"" for text or {"a":1,"b":"x"} for JSON lines.
struct CallText {
  const char* exportName = "";
  std::string arguments;
};

// Builds a call's arguments one at a time, in the form of the log.
class CallDescription {
public:
  CallDescription(const char* exportName, const char* argumentNames, CallLogFormat format)
      : names_(argumentNames), json_(format == CallLogFormat::Json) {
    const size_t length = std::strlen(exportName);
    narrow_ = length > 0 && exportName[length - 1] == 'A';
    if (!names_.empty() && names_.front() == '(') names_.remove_prefix(1);
    if (!names_.empty() && names_.back() == ')') names_.remove_suffix(1);
  }

  // The next argument's name, from the stringified argument list.
  void NextName() {
    const size_t comma = names_.find(',');
    std::string_view name = names_.substr(0, comma);
    names_ = comma == std::string_view::npos ? std::string_view() : names_.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    name_ = std::string(name);
  }
  bool Unused() const { return name_.rfind("reserved", 0) == 0; }
  void AddUnused() { PutWord("(unused)"); }

  void Add(const wchar_t* text) {
    if (!text) return Put("null");
    const std::u16string_view view = AsU16(text);
    Put(IsSecretName(std::u16string(name_.begin(), name_.end())) ? "\"***\"" : Quoted(MaskSecrets(view)));
  }
  void Add(wchar_t* buffer) { buffer ? PutWord("(out)") : Put("null"); }
  void Add(const char* text) {
    if (!text) return Put("null");
    Add(NarrowText(text, std::strlen(text)));
  }
  void Add(int value) {
    lastInt_ = value;
    Put(std::to_string(value));
  }
  void Add(int* out) { out ? PutWord("(out)") : Put("null"); }
  // A count passed by pointer: its value on entry (&N in text).
  void Add(unsigned int* count) { Put(count ? (json_ ? "" : "&") + std::to_string(*count) : "null"); }
  void Add(const wchar_t* const* entries) {
    if (!entries) return Put("null");
    constexpr int kShownEntries = 16;
    std::string list = "[";
    const int count = lastInt_ < 0 ? 0 : lastInt_;
    const char* separator = json_ ? "," : ", ";
    for (int i = 0; i < count && i < kShownEntries; ++i) {
      if (i) list += separator;
      list += entries[i] ? Quoted(MaskSecrets(AsU16(entries[i]))) : "null";
    }
    if (count > kShownEntries) {
      const std::string more = "...(" + std::to_string(count) + " entries)";
      list += separator + (json_ ? "\"" + more + "\"" : more);
    }
    Put(list + "]");
  }
  void Add(ConfigFile* file) { file ? PutWord("ConfigFile") : Put("null"); }
  void Add(InstallRecord* r) {
    if (!r) return Put("null");
    AddRecord("InstallRecord", {&r->text1, &r->text2, &r->text3, &r->text4, &r->text5, &r->text6});
  }
  void Add(UninstallRecord* r) {
    if (!r) return Put("null");
    AddRecord("UninstallRecord", {&r->text1, &r->text2, &r->text3, &r->text4, &r->text5, &r->text6, &r->text7});
  }
  void Add(SWDetectedRecord* r) {
    if (!r) return Put("null");
    AddRecord("SWDetectedRecord", {&r->text1, &r->text2, &r->text3, &r->text4, &r->text5, &r->text6, &r->text7, &r->text8});
  }
  void Add(SWUndetectedRecord* r) {
    if (!r) return Put("null");
    AddRecord("SWUndetectedRecord", {&r->text1, &r->text2, &r->text3});
  }

  // "a=1, b=2" or {"a":1,"b":2}.
  std::string Finish() { return json_ ? "{" + text_ + "}" : text_; }

private:
  // Writes "name=value" (or "name":value) with the next name.
  void Put(const std::string& value) {
    if (argument_++ > 0) text_ += json_ ? "," : ", ";
    if (json_) {
      text_ += JsonString(std::u16string(name_.begin(), name_.end())) + ":";
    } else {
      text_ += name_ + "=";
    }
    text_ += value;
  }
  void Put(const char* value) { Put(std::string(value)); }
  // A word that stands for a value the log does not show: bare in text, a string in JSON.
  void PutWord(const char* word) { Put(json_ ? "\"" + std::string(word) + "\"" : std::string(word)); }
  std::string Quoted(std::u16string_view text) const { return json_ ? JsonStringForLog(text) : QuoteForLog(text); }

  const wchar_t* NarrowText(const char* text, size_t length) {
    converted_ = ToWString(SystemAnsiCodec().Decode(std::string_view(text, length)));
    return converted_.c_str();
  }

  void AddRecord(const char* kind, std::initializer_list<const QVStrBuf*> fields) {
    std::string text = json_ ? "{\"kind\":\"" + std::string(kind) + "\"" : std::string(kind) + "{";
    int index = 0;
    for (const QVStrBuf* field : fields) {
      const std::string name = "text" + std::to_string(++index);
      if (json_) {
        text += ",\"" + name + "\":" + FieldText(*field);
      } else {
        text += (index > 1 ? ", " : "") + name + "=" + FieldText(*field);
      }
    }
    Put(text + "}");
  }

  // A record field as the export reads it: narrow or wide by the export's name,
  // never read beyond the block the field says it holds.
  std::string FieldText(const QVStrBuf& field) {
    if (!field.buffer) return "null";
    const size_t limit = field.capacity > 0 ? static_cast<size_t>(field.capacity) : SIZE_MAX;
    if (narrow_) {
      const char* text = static_cast<const char*>(field.buffer);
      size_t length = 0;
      while (length < limit && text[length]) ++length;
      return Quoted(MaskSecrets(AsU16(NarrowText(text, length))));
    }
    const wchar_t* text = static_cast<const wchar_t*>(field.buffer);
    size_t length = 0;
    while ((length + 1) * sizeof(wchar_t) <= limit && text[length]) ++length;
    return Quoted(MaskSecrets(AsU16(std::wstring_view(text, length))));
  }

private:
  std::string text_;
  std::string_view names_;
  std::string name_;
  std::wstring converted_;
  bool json_ = false;
  bool narrow_ = false;
  int lastInt_ = 0;
  int argument_ = 0;
};

template <class... Args>
CallText DescribeCall(CallLogFormat format, const char* exportName, const char* argumentNames,
                      const Args&... args) noexcept {
  CallText call;
  call.exportName = exportName;
  try {
    CallDescription description(exportName, argumentNames, format);
    ((description.NextName(), description.Unused() ? description.AddUnused() : description.Add(args)), ...);
    call.arguments = description.Finish();
  } catch (...) {
    call.arguments = format == CallLogFormat::Json ? "null" : "";
  }
  return call;
}

// start: CallLogClock() before the work, kNoClock when it was not taken. causes:
// the call's ERROR texts (JSON form), null when they went out as lines of their own.
constexpr int64_t kNoClock = -1;
void WriteCallLine(const std::wstring& path, CallLogFormat format, const CallText& call, int status, int64_t start,
                   const std::vector<std::u16string>* causes) noexcept;

// Test programs that link the implementation make an export's work throw through
// this: while set, the frame calls it with the export's name just before the
// body. Nothing outside the implementation can reach it, so the shipped library
// never has one.
using ExportFault = void (*)(const char* exportName);
extern std::atomic<ExportFault> gExportFault;

// The export's work, with every exception it throws turned into a status.
template <class Body>
int RunExportBody(const char* exportName, int outOfMemoryStatus, Body& body) noexcept {
  try {
    if (const ExportFault fault = gExportFault.load(std::memory_order_relaxed)) fault(exportName);
    return body();
  } catch (const std::bad_alloc&) {
    return outOfMemoryStatus;
  } catch (OutOfMemory* error) {
    delete error;
    return outOfMemoryStatus;
  } catch (XException* error) {
    delete error;
    return VELMOR_E_CANNOT_DO;
  } catch (...) {
    return VELMOR_E_CANNOT_DO;
  }
}

// Runs body, the export's work, and writes its line while the call log is on.
template <class Body, class... Args>
int CallLogged(const char* exportName, const char* argumentNames, int outOfMemoryStatus, Body&& body,
               const Args&... args) noexcept {
  std::optional<std::wstring> log;
  CallLogFormat format = CallLogFormat::Text;
  try {
    log = CallLogPath();
    if (log) format = CallLogFormatNow();
  } catch (...) {
  }
  // Described before the work: what the caller passed, not what the call left.
  CallText call;
  if (log) call = DescribeCall(format, exportName, argumentNames, args...);
  // In the JSON form the call's ERROR texts become its "cause".
  std::optional<CallLogCauses> causes;
  if (log && format == CallLogFormat::Json) causes.emplace();
  const int64_t start = log ? CallLogClock() : kNoClock;
  const int status = RunExportBody(exportName, outOfMemoryStatus, body);
  if (!log) {
    // [Agent] CallLog met for the first time by this very call's read of agent.ini.
    try {
      log = ConfiguredCallLogPath();
      if (log) format = CallLogFormatNow();
    } catch (...) {
    }
    if (!log) return status;
    call = DescribeCall(format, exportName, argumentNames, args...);
  }
  const std::vector<std::u16string>* texts = causes ? &causes->texts : nullptr;
  WriteCallLine(*log, format, call, status, start, texts);
  return status;
}

}  // namespace velmor
