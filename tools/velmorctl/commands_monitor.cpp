// velmorctl monitor: the agent's eye for a whole delivery. It receives the
// progress mailslot as the agent does and watches the files the library leaves
// for the agent, printing each event with its time as it happens.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/framework/call_log.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"
#include "cli.h"
#include "status/mailslot_channel.h"

namespace velmorctl {
namespace {

constexpr DWORD kPollMs = 100;
// A mailslot held by another receiver is tried again now and then: once it is
// free, progress shows here too.
constexpr int kMailslotRetryPolls = 10;
// At most this much of a growing file is read per poll.
constexpr DWORD kMaxReadPerPoll = 1 << 20;

std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD) {
  stopRequested = true;
  return TRUE;
}

struct FileState {
  bool exists = false;
  ULONGLONG size = 0;
  FILETIME written{};
  bool operator==(const FileState& other) const {
    return exists == other.exists && size == other.size && CompareFileTime(&written, &other.written) == 0;
  }
};

FileState StateOf(const std::wstring& path) {
  FileState state;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return state;
  }
  state.exists = true;
  state.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  state.written = data.ftLastWriteTime;
  return state;
}

// Bytes of path from offset on, at most limit; empty when it cannot be read.
std::string ReadFrom(const std::wstring& path, ULONGLONG offset, DWORD limit) {
  velmor::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!file || !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return {};
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (bytes.size() < limit && ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  return bytes;
}

// What is watched at a path, and how it is told.
enum class Kind { Signal, ExitMessage, Record, UserData, CallLog };

struct Watched {
  Watched() = default;
  Watched(Kind k, std::wstring l) : kind(k), label(std::move(l)) {}
  Kind kind = Kind::Signal;
  std::wstring label;  // the signal's name, or the target whose file it is
  FileState state;
  ULONGLONG offset = 0;  // record and call-log lines: where the unread ones begin
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// "2026-12-12T13:18:01.562" for JSON, "13:18:01.562" for people: local time.
struct Stamp {
  std::wstring iso, clock;
};
Stamp Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t iso[32], clock[16];
  swprintf(iso, 32, L"%04u-%02u-%02uT%02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond, now.wMilliseconds);
  swprintf(clock, 16, L"%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return {iso, clock};
}

// Control characters would break the one line an event is given.
std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'\t') continue;
    if (c < 0x20) c = L' ';
  }
  return text;
}

class Monitor {
public:
  explicit Monitor(bool quiet) : quiet_(quiet) {}

  // Reads agent.ini again when it changed: the directories and targets to watch.
  void configure() {
    const FileState config = StateOf(velmor::AgentConfigPath());
    if (configured_ && config == configState_) return;
    const bool first = !configured_;
    configured_ = true;
    configState_ = config;

    std::vector<std::pair<std::wstring, Watched>> wanted;
    const std::optional<velmor::LoadedProfile> profile = velmor::LoadProfile(velmor::AgentConfigPath());
    std::vector<std::wstring> notes;
    const auto value = [&](const char16_t* section, const char16_t* key) {
      std::wstring text = profile ? velmor::ToWString(profile->text.Get(section, key).value_or(u"")) : L"";
      while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
      return text;
    };
    if (!profile || !profile->existed) {
      notes.push_back(L"agent configuration " + velmor::DescribeAgentConfig() +
                      (profile ? L" does not exist" : L" cannot be read") + L": only the progress mailslot and %VELMOR_LOG% are watched");
    }
    const std::wstring work = value(u"Agent", u"WorkDirectory");
    if (velmor::IsFullPath(work)) {
      const std::wstring ipc = work + L"\\ipc\\";
      wanted.push_back({ipc + L"ecmsg.ipc", {Kind::ExitMessage, L""}});
      for (const wchar_t* signal : {L"reboot", L"logoff", L"rebootae", L"logoffae", L"rerun", L"restart", L"quit"}) {
        wanted.push_back({ipc + signal + L".ipc", {Kind::Signal, signal}});
      }
      wanted.push_back({work + L"\\ivm\\conf\\detfile.swd", {Kind::Record, L"local"}});
    } else if (profile && profile->existed) {
      notes.push_back(L"[Agent] WorkDirectory is not set to a full path: the interprocess files and the local record file are not watched");
    }
    const std::wstring root = value(u"Framework", u"TargetRoot");
    if (velmor::IsFullPath(root) && profile) {
      for (const auto& [name, directory] : profile->text.Entries(u"Targets")) {
        if (directory.empty()) continue;
        const std::wstring target = velmor::ToWString(name);
        const std::wstring dir = root + L"\\" + velmor::ToWString(directory);
        wanted.push_back({dir + L"\\kvd\\detfile.swd", {Kind::Record, L"target " + target}});
        wanted.push_back({dir + L"\\userdata.xml", {Kind::UserData, target}});
      }
    }
    // The call log as the library finds it: %VELMOR_LOG% first, then [Agent] CallLog.
    std::wstring callLog;
    wchar_t variable[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(velmor::kCallLogVariable, variable, MAX_PATH);
    if (n > 0 && n < MAX_PATH) callLog.assign(variable, n);
    if (callLog.empty()) callLog = value(u"Agent", u"CallLog");
    if (!callLog.empty()) wanted.push_back({callLog, {Kind::CallLog, L""}});
    else notes.push_back(L"no call log: neither %VELMOR_LOG% nor [Agent] CallLog names one");

    // Files watched before keep what was seen of them; new ones start from now.
    std::map<std::wstring, std::pair<std::wstring, Watched>> next;
    std::vector<std::wstring> paths;
    for (auto& [path, watch] : wanted) {
      const std::wstring key = Lower(path);
      if (next.count(key)) continue;
      if (auto old = watched_.find(key); old != watched_.end() && old->second.second.kind == watch.kind) {
        next[key] = old->second;
      } else {
        watch.state = StateOf(path);
        watch.offset = watch.state.size;
        next[key] = {path, watch};
      }
      paths.push_back(path);
    }
    watched_ = std::move(next);
    const bool sameFiles = paths == watchedPaths_;
    watchedPaths_ = paths;
    if (first || !notes.empty()) {
      for (const std::wstring& note : notes) Warn(L"monitor", note);
    }
    if (first) {
      Say(L"monitor: watching " + std::to_wstring(paths.size()) + L" files of agent configuration " +
          velmor::DescribeAgentConfig() + L"\n");
    } else if (!sameFiles) {
      // The agent rewrites its configuration now and then ([Agent] JCERunning);
      // only a change of what is watched is worth a line.
      emit(JsonObject().text(L"file", velmor::AgentConfigPath()).texts(L"watched", paths), L"config",
           L"agent configuration changed: watching " + std::to_wstring(paths.size()) + L" files");
    }
  }

  // The files first, then the call log: a call's line there is written when
  // the call ends, after what it changed.
  void poll() {
    for (const bool callLog : {false, true}) {
      for (auto& [key, entry] : watched_) {
        if ((entry.second.kind == Kind::CallLog) == callLog) check(entry.first, entry.second);
      }
    }
  }

  void check(const std::wstring& path, Watched& watch) {
    const FileState now = StateOf(path);
    if (now == watch.state) return;
    const FileState before = watch.state;
    watch.state = now;
    switch (watch.kind) {
      case Kind::Signal: {
        const std::wstring change = !now.exists ? L"removed" : before.exists ? L"written" : L"created";
        emit(JsonObject().text(L"signal", watch.label).text(L"file", path).text(L"change", change), L"signal",
             L"signal " + watch.label + L": " + path + L" " + change);
        break;
      }
      case Kind::ExitMessage: {
        if (!now.exists) {
          emit(JsonObject().text(L"file", path).text(L"change", L"removed").null(L"text"), L"exitMessage",
               L"exit-code message: " + path + L" removed");
          break;
        }
        // One byte per character, as VELMOR_ExitCodeMsg stores it.
        const std::string bytes = ReadFrom(path, 0, kMaxReadPerPoll);
        std::wstring text;
        for (const char c : bytes) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
        const std::wstring change = before.exists ? L"written" : L"created";
        emit(JsonObject().text(L"file", path).text(L"change", change).text(L"text", text), L"exitMessage",
             L"exit-code message: " + path + L" " + change + L": " + OneLine(text));
        break;
      }
      case Kind::Record:
      case Kind::CallLog: {
        if (!now.exists) {
          watch.offset = 0;
          break;
        }
        if (now.size < watch.offset) watch.offset = 0;  // replaced or rotated: read the new file from its start
        const std::string bytes = ReadFrom(path, watch.offset, kMaxReadPerPoll);
        size_t at = 0;
        for (size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
          std::string line = bytes.substr(at, end - at);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (watch.kind == Kind::Record) {
            // The record file is ANSI text; the call log UTF-8.
            const std::wstring text = velmor::ToWString(velmor::SystemAnsiCodec().Decode(line));
            emit(JsonObject().text(L"target", watch.label).text(L"file", path).text(L"line", text), L"record",
                 L"record (" + watch.label + L"): " + OneLine(text));
          } else {
            const std::wstring text = velmor::ToWString(velmor::Utf8ToUtf16(line));
            emit(JsonObject().text(L"file", path).text(L"line", text), L"callLog", L"call log: " + OneLine(text));
          }
        }
        watch.offset += at;  // a line still being written is read at a later poll
        // More than one poll's share: the rest is read at the next poll.
        if (bytes.size() >= kMaxReadPerPoll) watch.state.size = 0;
        break;
      }
      case Kind::UserData: {
        const std::wstring change = !now.exists ? L"removed" : L"saved";
        emit(JsonObject().text(L"target", watch.label).text(L"file", path).text(L"change", change), L"userData",
             L"user data of target " + watch.label + L": " + path + L" " + change);
        break;
      }
    }
  }

  void progress(const std::wstring& message) {
    emit(JsonObject().text(L"text", message), L"progress", L"progress: " + OneLine(message));
  }

  void notice(const std::wstring& text) { emit(JsonObject().text(L"text", text), L"monitor", L"monitor: " + text); }

  int events() const { return events_; }
  const std::vector<std::wstring>& paths() const { return watchedPaths_; }

private:
  // One event: a stamped line for people, or one JSON object on its own line.
  void emit(const JsonObject& members, const wchar_t* event, const std::wstring& text) {
    ++events_;
    if (quiet_) return;
    const Stamp stamp = Now();
    if (JsonOutput()) {
      Print(JsonObject().text(L"time", stamp.iso).text(L"event", event).members(members).str() + L"\n");
    } else {
      Print(stamp.clock + L" " + text + L"\n");
    }
  }

  bool quiet_;
  bool configured_ = false;
  FileState configState_;
  std::map<std::wstring, std::pair<std::wstring, Watched>> watched_;  // by lower-case path
  std::vector<std::wstring> watchedPaths_;
  int events_ = 0;
};

constexpr wchar_t kMailslotTaken[] =
    L"the progress mailslot \\\\.\\mailslot\\qvagentprogress is held by another receiver: the agent"
    L" (velmor-agent.exe receives it unless started with --no-mailslot) or another velmorctl monitor;"
    L" progress messages are not shown until it is free; the files are watched";

int RunMonitor(const Args& args) {
  const std::optional<int> count = NumberOption(L"monitor", args, L"count", 0);
  const std::optional<int> seconds = NumberOption(L"monitor", args, L"seconds", 0);
  if (!count || !seconds) return kUsageError;
  const std::optional<std::wstring> stopFile = args.option(L"stop-file");
  if (!stopFile && args.flag(L"stop-file")) {
    PrintError(L"velmorctl monitor: --stop-file takes a file name\n");
    return kUsageError;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  Monitor monitor(QuietOutput());
  monitor.configure();
  velmor::MailslotChannel channel(velmor::kProgressMailslot);
  bool receiving = channel.create();
  if (receiving) {
    Say(L"monitor: receiving \\\\.\\mailslot\\qvagentprogress\n");
  } else {
    Warn(L"monitor", kMailslotTaken);
  }

  const ULONGLONG deadline = *seconds > 0 ? GetTickCount64() + static_cast<ULONGLONG>(*seconds) * 1000 : 0;
  std::vector<std::wstring> messages;
  for (int polls = 1;; ++polls) {
    if (receiving) {
      std::wstring message;
      while (channel.receive(message)) {
        monitor.progress(message);
        messages.push_back(message);
        if (*count > 0 && static_cast<int>(messages.size()) >= *count) break;
      }
    } else if (polls % kMailslotRetryPolls == 0 && channel.create()) {
      receiving = true;
      monitor.notice(L"the progress mailslot is free: receiving progress messages from here on");
    }
    monitor.configure();
    monitor.poll();
    if (*count > 0 && static_cast<int>(messages.size()) >= *count) break;
    if (deadline != 0 && GetTickCount64() >= deadline) break;
    if (stopRequested) break;
    // The stop file is the caller's sign that the delivery is over; it is used up.
    if (stopFile && GetFileAttributesW(stopFile->c_str()) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileW(stopFile->c_str());
      break;
    }
    Sleep(kPollMs);
  }
  ResultFields().texts(L"messages", messages).number(L"events", monitor.events()).texts(L"watched", monitor.paths());
  return 0;
}

const CommandRegistration monitor(
    {L"monitor", L"show what the agent sees of a delivery, as it happens (progress, files, records, call log)",
     L"usage: velmorctl monitor [--seconds S] [--count N] [--stop-file F]\n"
     L"Shows, as they happen and each with its local time: progress messages (it receives\n"
     L"the progress mailslot, as the agent does); the interprocess files of <WorkDirectory>\\ipc\n"
     L"(ecmsg.ipc with its text, reboot.ipc and the other signals) created, written or\n"
     L"removed; new lines of the record files (local and each target's); saves of each\n"
     L"target's userdata.xml; new lines of the call log (%VELMOR_LOG% or [Agent] CallLog).\n"
     L"Where they are comes from the agent configuration, read again when it changes.\n"
     L"With --json each event is one JSON object on its own line as it happens\n"
     L"({\"time\", \"event\", ...}), and the result object comes last. When another receiver\n"
     L"(the agent) holds the mailslot, a WARN line says so and the files are still watched.\n"
     L"Ends after S seconds, after N progress messages, once the file F exists (it is\n"
     L"removed), or on Ctrl+C; default: until stopped.\n"
     L"example: velmorctl monitor --seconds 60\n",
     L"count,seconds,stop-file", RunMonitor});

}  // namespace
}  // namespace velmorctl
