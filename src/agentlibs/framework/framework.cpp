#include "agentlibs/framework/framework.h"
#include "agentlibs/os/handles.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <string_view>
#include <vector>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/framework/call_log.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/module_file.h"
#include "agentlibs/os/srw_lock.h"
#include "agentlibs/text/wide.h"

namespace velmor {
namespace {

constexpr size_t kTraceLineChars = 1024;
constexpr wchar_t kLibraryExtension[] = L".dll";

// Held while an object is created, and while one is released and its library
// perhaps taken off the list, so that no thread creates an object in a library
// another thread is unloading. A library is freed only once the lock is given
// up: its detach code never runs under it. A creation traces, so tracerLock may
// be taken under this lock, never the other way round.
constinit SrwLock componentLock;
// Held while a line goes to the current tracer and while the tracer is replaced;
// no other lock of the framework is taken under it.
constinit SrwLock tracerLock;

// Libraries loaded through the framework, one reference each. Guarded by componentLock.
std::vector<HMODULE>& LoadedLibraries() {
  static std::vector<HMODULE> libraries;
  return libraries;
}

bool IsLoadedLibrary(HMODULE library) {
  for (HMODULE loaded : LoadedLibraries()) {
    if (loaded == library) return true;
  }
  return false;
}

// The current tracer, with one reference of the framework. Guarded by tracerLock.
IZQTrace*& CurrentTracer() {
  static IZQTrace* tracer = nullptr;
  return tracer;
}

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// A component name is a plain file name: a directory part would let a caller
// load a library from anywhere.
bool IsPlainLibraryName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

// Loads "<component directory>\<library>[.dll]" with a reference of the caller's
// own. A library that cannot be loaded is named with the Windows error, whatever
// the trace level.
UniqueModule LoadComponentLibrary(const wchar_t* library) {
  if (!library || !IsPlainLibraryName(library)) return UniqueModule();
  const std::wstring directory = ComponentDirectory();
  if (directory.empty()) return UniqueModule();
  std::wstring path = directory + L"\\" + library;
  if (std::wstring_view(library).find(L'.') == std::wstring_view::npos) path += kLibraryExtension;
  // Full path, and the component's own imports looked up beside it first.
  UniqueModule loaded(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!loaded) {
    const DWORD error = GetLastError();
    ZQUtilities_TraceErrorW(0, L"ZQFactory_LoadExW: %s cannot be loaded: %s", path.c_str(),
                            DescribeWindowsError(error).c_str());
  }
  return loaded;
}

// Takes library off the list: the framework's reference on it becomes the
// caller's, to be freed once the component lock is given up. Called with the
// component lock held.
UniqueModule TakeListedLibrary(HMODULE library) {
  std::vector<HMODULE>& loaded = LoadedLibraries();
  for (auto it = loaded.begin(); it != loaded.end(); ++it) {
    if (*it == library) {
      loaded.erase(it);
      return UniqueModule(library);
    }
  }
  return UniqueModule();
}

// Asks a listed library's factory for an object. Called with the component lock held.
IZQComponent* CreateFromLibrary(HMODULE library, const char* interfaceName, int version, const wchar_t* caller) {
  const auto factory = reinterpret_cast<ZQCreateInstanceFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, kComponentFactoryName)));
  if (!factory) {
    ZQUtilities_TraceErrorW(0, L"ZQFactory_CreateInstanceExW: %s has no %hs: not a component library",
                            ModuleFileName(library).c_str(), kComponentFactoryName);
    return nullptr;
  }
  IZQComponent* object = factory(interfaceName, version, caller);
  if (!object) {
    ZQUtilities_TraceErrorW(0, L"ZQFactory_CreateInstanceExW: %s does not offer %hs version %d",
                            ModuleFileName(library).c_str(), interfaceName, version);
  }
  return object;
}

void RouteTraceLine(int level, const wchar_t* format, va_list args) {
  if (!format) return;
  wchar_t text[kTraceLineChars];
  // _vsnwprintf keeps the Windows meaning of %s (wide) and %hs (narrow) in wide
  // formats, which the framework's callers rely on.
  const int n = _vsnwprintf(text, kTraceLineChars - 1, format, args);
  text[n < 0 ? kTraceLineChars - 1 : static_cast<size_t>(n)] = L'\0';
  // Errors go to the call log too: there a caller finds why its call failed.
  if (level == kTraceError) CallLogError(text);
  const SrwExclusive hold(tracerLock);
  if (IZQTrace* tracer = CurrentTracer()) {
    tracer->Write(level, text);
  } else {
    AppendTraceLine(level, L"", text);
  }
}

// The framework configuration component: the reading of agent.ini it was handed
// out with; GetValue looks up "[<configuration path>] key".
class FrameworkConfiguration final : public IZQConfig {
public:
  explicit FrameworkConfiguration(AgentConfigRef config) : config_(std::move(config)) {}

  long Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HMODULE GetLibrary() override { return ThisModule(); }

  int GetValue(const wchar_t* path, const wchar_t* key, wchar_t* buffer, unsigned long* size, int) override {
    if (!path || !key || !size) return ERROR_INVALID_PARAMETER;
    const std::optional<std::u16string> value = config_->text().Get(AsU16(path), AsU16(key));
    if (!value) return kConfigNotFound;
    if (!buffer || value->size() + 1 > *size) {
      *size = static_cast<unsigned long>(value->size() + 1);
      return kConfigMoreData;
    }
    wmemcpy(buffer, reinterpret_cast<const wchar_t*>(value->c_str()), value->size() + 1);
    *size = static_cast<unsigned long>(value->size());
    return 0;
  }

private:
  ~FrameworkConfiguration() = default;
  std::atomic<long> references_{1};
  const AgentConfigRef config_;
};

}  // namespace

long ReleaseComponent(IZQComponent* object, HMODULE library) {
  UniqueModule released;  // freed after the lock is given up
  const SrwExclusive hold(componentLock);
  const long left = object->Release();
  if (left == 0 && library) released = TakeListedLibrary(library);
  return left;
}

std::wstring ComponentDirectory() {
  const std::wstring path = ModuleFileName(ThisModule());
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

int ZQFactory_GetMaxDebug() { return AgentConfig::Load()->TraceLevel(); }

HMODULE ZQFactory_LoadExW(const wchar_t* library, int) {
  UniqueModule loaded = LoadComponentLibrary(library);
  if (!loaded) return nullptr;
  const HMODULE module = loaded.get();
  const SrwExclusive hold(componentLock);
  // The framework holds exactly one reference per library: a repeated load's
  // own reference goes again with `loaded`.
  if (!IsLoadedLibrary(module)) LoadedLibraries().push_back(loaded.release());
  return module;
}

IZQComponent* ZQFactory_CreateInstanceExW(HMODULE library, const char* interfaceName, int version,
                                          const wchar_t* caller, int) {
  if (!library || !interfaceName) return nullptr;
  const SrwExclusive hold(componentLock);
  if (!IsLoadedLibrary(library)) return nullptr;
  return CreateFromLibrary(library, interfaceName, version, caller);
}

IZQComponent* ZQFactory_LoadAndCreateExW(const wchar_t* library, const char* interfaceName, int version,
                                         const wchar_t* caller, HMODULE* loaded) {
  if (loaded) *loaded = nullptr;
  UniqueModule own = LoadComponentLibrary(library);
  if (!own) return nullptr;
  const HMODULE module = own.get();
  if (loaded) *loaded = module;
  if (!interfaceName) return nullptr;
  // `own` outlives the lock: this call's reference goes only once the object exists.
  const SrwExclusive hold(componentLock);
  if (!IsLoadedLibrary(module)) LoadedLibraries().push_back(own.release());
  return CreateFromLibrary(module, interfaceName, version, caller);
}

void ZQFactory_Unload(HMODULE library) {
  UniqueModule released;  // the framework's one reference, freed after the lock is given up
  const SrwExclusive hold(componentLock);
  released = TakeListedLibrary(library);
}

int ZQPorting_IsValidStringW(const wchar_t* text) { return text != nullptr ? 1 : 0; }

void ZQUtilities_TraceDetailW(int, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  RouteTraceLine(kTraceDetail, format, args);
  va_end(args);
}

void ZQUtilities_TraceErrorW(int, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  RouteTraceLine(kTraceError, format, args);
  va_end(args);
}

void ZQUtilities_SetTracer(IZQTrace* tracer) {
  IZQTrace* previous = nullptr;
  {
    const SrwExclusive hold(tracerLock);
    previous = CurrentTracer();
    if (previous == tracer) return;
    if (tracer) tracer->AddRef();
    CurrentTracer() = tracer;
  }
  // No line reaches the previous tracer any more: it goes like any other object,
  // its library freed outside both locks.
  if (previous) (void)ReleaseComponent(previous, previous->GetLibrary());
}

int ZQUtilities_GetConfigEx(IZQConfig** config, int reserved) {
  return ZQUtilities_GetConfigEx(config, reserved, AgentConfig::Load());
}

int ZQUtilities_GetConfigEx(IZQConfig** config, int, AgentConfigRef agentConfig) {
  if (!config) return 0;
  *config = nullptr;
  if (!agentConfig || !agentConfig->readable() || !agentConfig->exists()) {
    ReportMissingAgentSetting(L"", L"");
    return 0;
  }
  *config = new FrameworkConfiguration(std::move(agentConfig));
  return 1;
}

}  // namespace velmor
