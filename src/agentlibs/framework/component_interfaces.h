// The binary interface between velmor.dll and the framework components that it
// loads at run time (zqTrace.dll, zqKelApi.dll, zqXMLParser.dll), shared by both
// sides. Every component object is an abstract class whose first two virtual
// operations are Release and GetLibrary, followed by the interface's operations
// in a fixed order: an interface grows only at its end, and a change of meaning
// means a new version number.
//
// A component library exports exactly one function,
//   extern "C" IZQComponent* ZQCreateInstance(const char* interfaceName, int version,
//                                             const wchar_t* caller);
// which returns a new object with one reference, or null for an interface name or
// version that the library does not offer.
//
// All modules are built with the same compiler and link the same C runtime DLL
// (msvcrt), so std::wstring may cross the boundary: both sides allocate from one heap.
#pragma once

#include <windows.h>

#include <string>

namespace velmor {

// The caller's component holder (common/mainapi/zqptr.h): Initialize and
// CreateDocument take one, so the interface names it; the framework never uses it.
template <class Interface>
class ZQptr;

// The name under which every component library exports its factory.
inline constexpr char kComponentFactoryName[] = "ZQCreateInstance";

class IZQComponent {
public:
  // Drops one reference. Returns the number of references still held on objects
  // of this component's library: 0 means no object of the library is alive any
  // more, so the library may be unloaded (the holder does exactly that).
  virtual long Release() = 0;
  // The module handle of the library that holds the object.
  virtual HMODULE GetLibrary() = 0;

protected:
  ~IZQComponent() = default;  // objects go through Release, never delete
};

using ZQCreateInstanceFunction = IZQComponent* (*)(const char* interfaceName, int version, const wchar_t* caller);

// Kinds of trace lines.
enum ZQTraceLevel : int { kTraceError = 1, kTraceDetail = 2 };

// zqTrace: writes "time level text" lines to [Framework] TraceFile.
class IZQTrace : public IZQComponent {
public:
  static constexpr char kName[] = "IZQTrace";
  static constexpr int kVersion = 2;

  // name: a tag written on every line (e.g. "QVAAPI"); maxLevel and destinations
  // are kept for the framework's callers (the job check passes 8 and 2); this
  // tracer always writes every line it is given to the trace file. Returns 0.
  virtual int Configure(const wchar_t* name, int maxLevel, int destinations, int reserved1, int reserved2) = 0;
  // Takes one more reference (the framework keeps its current tracer alive).
  virtual long AddRef() = 0;
  // Appends one line; never fails the caller.
  virtual void Write(int level, const wchar_t* text) = 0;
};

// zqKelApi: the agent's local pipe, one request and one answer per operation.
class IZQKelApi : public IZQComponent {
public:
  static constexpr char kName[] = "IZQKelApi";
  static constexpr int kVersion = 11;

  // Connects to the agent's pipe ([Framework] AgentPipe). trace: the caller's
  // trace holder (may be empty or null), used for the component's error lines.
  // host: the agent is always reached on this computer, through its pipe; the
  // value is accepted for the interface ("127.0.0.1" or empty). 0 on success.
  virtual int Initialize(ZQptr<IZQTrace>* trace, const wchar_t* host, int port, int flags) = 0;
  // Runs an agent command: argc narrow (UTF-8) texts, e.g. "kel", "setserveraddress",
  // "10.0.0.5". 0 when the agent accepted it.
  virtual int ExecuteCommand(int argc, const char* const* argv) = 0;
  // The state of an agent component (the agent's registration component
  // "zqRegister" is 12 when it is operational); -1 when it cannot be asked.
  // state and detail receive the state and 0 (each may be null).
  virtual int QueryComponentState(const wchar_t* component, int* state, int* detail) = 0;
  virtual bool IsAgentReady() = 0;
  // Posts a request to the agent: code 40 is a job check for target with the
  // options text. 0 when the agent accepted it.
  virtual int PostRequest(int code, const wchar_t* target, int reserved1, int reserved2, int reserved3,
                          const wchar_t* options) = 0;
};

inline constexpr int kRequestJobCheck = 40;
inline constexpr int kRegistrationOperational = 12;

class IZQXMLDocument;

// zqXMLParser: the XML document factory.
class IZQXMLParser : public IZQComponent {
public:
  static constexpr char kName[] = "IZQXMLParser";
  static constexpr int kVersion = 4;

  // Puts a new, empty document into the given empty holder (ZQptr::Attach); the
  // holder then starts with library handle 0 and asks the document for its
  // library when it releases it. 0 on success.
  virtual int CreateDocument(ZQptr<IZQXMLDocument>& document) = 0;
};

// The document made by IZQXMLParser::CreateDocument. Results: 0 on success.
class IZQXMLDocument : public IZQComponent {
public:
  static constexpr char kName[] = "IZQXMLDocument";
  static constexpr int kVersion = 1;

  virtual int Load(const wchar_t* path) = 0;  // a missing file leaves an empty document
  virtual int Save(const wchar_t* path) = 0;
  virtual int FindElement(const wchar_t* name, int flags) = 0;
  virtual int FindChild(const wchar_t* name, int flags) = 0;
  // Fills text with the element's text; leaves it unchanged when there is none.
  virtual int GetElementText(std::wstring& text, const wchar_t* name, int flags, int reserved) = 0;
  virtual int CreateRoot(const wchar_t* name, int flags) = 0;
  virtual int AddChild(const wchar_t* name, const wchar_t* text) = 0;
  virtual int SetText(const wchar_t* text, int flags) = 0;  // text of the element found last
};

// The framework configuration store (ZQUtilities_GetConfigEx): values under
// "[<configuration path>] key" of agent.ini.
class IZQConfig : public IZQComponent {
public:
  static constexpr char kName[] = "IZQConfig";
  static constexpr int kVersion = 1;

  // 0 when the value exists and was copied with its terminator into buffer;
  // *size is the buffer's capacity in characters on entry and the value's length
  // on return. kConfigNotFound when absent; kConfigMoreData (buffer untouched,
  // *size = characters needed including the terminator) when it does not fit.
  virtual int GetValue(const wchar_t* path, const wchar_t* key, wchar_t* buffer, unsigned long* size, int flags) = 0;
};

inline constexpr int kConfigNotFound = ERROR_NOT_FOUND;
inline constexpr int kConfigMoreData = ERROR_MORE_DATA;

}  // namespace velmor
