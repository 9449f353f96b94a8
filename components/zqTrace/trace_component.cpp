// zqTrace.dll: the framework's trace component. Writes "time level [tag] text"
// lines to [Framework] TraceFile, read afresh for every line so that a tracer that
// outlives one call follows the agent configuration of the next.
#include <new>
#include <string>

#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/srw_lock.h"
#include "component_module.h"

namespace velmor::component {
namespace {

class TraceComponent final : public ComponentObject<IZQTrace> {
public:
  int Configure(const wchar_t* name, int maxLevel, int destinations, int, int) override {
    const SrwExclusive hold(lock_);
    tag_ = name ? name : L"";
    maxLevel_ = maxLevel;
    destinations_ = destinations;
    return 0;
  }
  long AddRef() override { return AddReference(); }
  void Write(int level, const wchar_t* text) override {
    if (!text) return;
    std::wstring tag;
    {
      const SrwShared hold(lock_);
      tag = tag_;
    }
    AppendTraceLine(level, tag, text);
  }

private:
  SrwLock lock_;
  std::wstring tag_;
  // Kept as configured; this tracer writes every line to the trace file.
  int maxLevel_ = 0;
  int destinations_ = 0;
};

}  // namespace
}  // namespace velmor::component

VELMOR_COMPONENT_FACTORY(const char* interfaceName, int version, const wchar_t*) {
  using namespace velmor::component;
  if (!Offers<velmor::IZQTrace>(interfaceName, version)) return nullptr;
  return new (std::nothrow) TraceComponent();
}
