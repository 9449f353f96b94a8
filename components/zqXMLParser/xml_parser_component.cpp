// zqXMLParser.dll: the XML component, on the Windows XML DOM (DOMDocument 6.0,
// else 3.0, through COM). IZQXMLParser makes documents; a document loads a file,
// finds, reads, adds and changes elements, and saves itself again.
//
// Files are read whole and handed to the DOM as a stream (no URL resolution of
// the path, no external entities, no DTD), and saved by writing the serialised
// document to a temporary file beside the target and moving it over the target,
// so a failed or interrupted save leaves the previous file as it was. Every
// document is saved in UTF-8 under a declaration of UTF-8, whatever encoding the
// file it was loaded from had.
#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <string_view>

#include "agentlibs/os/files.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/framework/xml_interfaces.h"
#include "com_apartment.h"
#include "common/mainapi/zqptr.h"
#include "component_module.h"
#include "xml_checks.h"

namespace velmor::component {
namespace {

// The DOM versions, newest first. Not all of them are in the SDK's import libraries.
constexpr CLSID kDomDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr CLSID kDomDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
constexpr const CLSID* kDomVersions[] = {&kDomDocument60, &kDomDocument30};
constexpr IID kIidDomDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
constexpr IID kIidDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

constexpr wchar_t kDeclarationTarget[] = L"xml";
constexpr wchar_t kDeclarationData[] = L"version=\"1.0\" encoding=\"UTF-8\"";
constexpr wchar_t kProhibitDtd[] = L"ProhibitDTD";

// Runs an operation; memory running out inside it becomes a result, since no
// exception may cross into the caller's module.
template <class Operation>
int Guarded(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return kXmlNoMemory;
  }
}

int Result(HRESULT hr) { return static_cast<int>(hr); }

UniqueBstr MakeBstr(std::wstring_view text) {
  return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

VARIANT UnknownVariant(IUnknown* unknown) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = unknown;  // borrowed: the variant is never cleared
  return v;
}

// A new, empty DOM document with safe parsing settings.
HRESULT NewDom(ComPtr<IXMLDOMDocument>& dom) {
  HRESULT hr = REGDB_E_CLASSNOTREG;
  for (const CLSID* version : kDomVersions) {
    hr = CoCreateInstance(*version, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument, reinterpret_cast<void**>(dom.put()));
    if (SUCCEEDED(hr) && dom) break;
  }
  if (FAILED(hr) || !dom) return FAILED(hr) ? hr : E_NOINTERFACE;
  dom->put_async(VARIANT_FALSE);
  dom->put_validateOnParse(VARIANT_FALSE);
  dom->put_resolveExternals(VARIANT_FALSE);
  // Facts are stored exactly: without this the DOM trims and folds white space
  // when it hands out an element's text.
  dom->put_preserveWhiteSpace(VARIANT_TRUE);
  ComPtr<IXMLDOMDocument2> dom2;
  if (SUCCEEDED(dom->QueryInterface(kIidDomDocument2, reinterpret_cast<void**>(dom2.put())))) {
    const UniqueBstr name = MakeBstr(kProhibitDtd);
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    if (name) (void)dom2->setProperty(name.get(), on);  // older DOMs do not know it and parse no DTD anyway
  }
  return S_OK;
}

bool HasName(IXMLDOMNode* node, std::wstring_view name) {
  UniqueBstr nodeName;
  if (FAILED(node->get_nodeName(nodeName.put())) || !nodeName) return false;
  return std::wstring_view(nodeName.get(), SysStringLen(nodeName.get())) == name;
}

class XmlDocument final : public ComponentObject<IZQXMLDocument> {
public:
  // Null when COM or the DOM is not available on this thread; result says why.
  static XmlDocument* Create(int& result) {
    XmlDocument* document = new (std::nothrow) XmlDocument();
    if (!document) {
      result = kXmlNoMemory;
      return nullptr;
    }
    result = document->apartment_.usable() ? Result(NewDom(document->dom_)) : Result(document->apartment_.result());
    document->untouched_ = result == 0;
    if (result != 0) {
      document->Release();
      return nullptr;
    }
    return document;
  }

  int Load(const wchar_t* path) override {
    return Guarded([&] {
      if (!path) return kXmlBadArgument;
      found_.reset();
      // The document is empty after every load that fails. A DOM nothing has
      // been put into yet is empty already and serves the load as it is: one
      // DOM for a document that is loaded once.
      if (!untouched_) {
        ComPtr<IXMLDOMDocument> fresh;
        if (const HRESULT hr = NewDom(fresh); FAILED(hr)) return Result(hr);
        dom_ = std::move(fresh);
      }
      untouched_ = false;
      bool notDiskFile = false;
      const std::optional<std::string> bytes = ReadWholeFile(path, nullptr, &notDiskFile);
      if (!bytes) return notDiskFile || PathExists(path) ? kXmlCannotRead : kXmlFileMissing;

      ComPtr<IStream> stream;
      if (const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put()); FAILED(hr)) return Result(hr);
      ULONG written = 0;
      if (const HRESULT hr = stream->Write(bytes->data(), static_cast<ULONG>(bytes->size()), &written); FAILED(hr)) {
        return Result(hr);
      }
      const LARGE_INTEGER start{};
      (void)stream->Seek(start, STREAM_SEEK_SET, nullptr);
      VARIANT_BOOL loaded = VARIANT_FALSE;
      // A parse error comes back as S_FALSE from some DOM versions and as a
      // failure from others: both mean the bytes are no XML document.
      const HRESULT hr = dom_->load(UnknownVariant(stream.get()), &loaded);
      if (hr == E_OUTOFMEMORY) return kXmlNoMemory;
      return SUCCEEDED(hr) && loaded == VARIANT_TRUE ? 0 : kXmlMalformed;
    });
  }

  int Save(const wchar_t* path) override {
    return Guarded([&] {
      if (!path) return kXmlBadArgument;
      if (const int result = DeclareUtf8(); result != 0) return result;
      ComPtr<IStream> stream;
      if (const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put()); FAILED(hr)) return Result(hr);
      if (const HRESULT hr = dom_->save(UnknownVariant(stream.get())); FAILED(hr)) return Result(hr);
      STATSTG status{};
      if (const HRESULT hr = stream->Stat(&status, STATFLAG_NONAME); FAILED(hr)) return Result(hr);
      std::string bytes(static_cast<size_t>(status.cbSize.QuadPart), '\0');
      const LARGE_INTEGER start{};
      (void)stream->Seek(start, STREAM_SEEK_SET, nullptr);
      ULONG read = 0;
      if (const HRESULT hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read); FAILED(hr)) {
        return Result(hr);
      }
      bytes.resize(read);
      return ReplaceFileContents(path, bytes) ? 0 : kXmlCannotWrite;
    });
  }

  int FindElement(const wchar_t* name, int flags) override {
    return Guarded([&] {
      found_.reset();
      if (!name || flags != kXmlRootElement) return kXmlBadArgument;
      ComPtr<IXMLDOMElement> root;
      if (FAILED(dom_->get_documentElement(root.put())) || !root || !HasName(root.get(), name)) return kXmlNotFound;
      return Keep(root.get());
    });
  }

  int FindChild(const wchar_t* name, int flags) override {
    return Guarded([&] {
      found_.reset();
      if (!name || flags != kXmlChildOfRoot) return kXmlBadArgument;
      ComPtr<IXMLDOMNode> child = ChildOfRoot(name);
      if (!child) return kXmlNotFound;
      found_ = std::move(child);
      return 0;
    });
  }

  int GetElementText(std::wstring& text, const wchar_t* name, int flags, int reserved) override {
    return Guarded([&] {
      found_.reset();
      if (!name || flags != kXmlChildOfRoot || reserved != kXmlTextReserved) return kXmlBadArgument;
      ComPtr<IXMLDOMNode> child = ChildOfRoot(name);
      if (!child) return kXmlNotFound;
      UniqueBstr value;
      if (const HRESULT hr = child->get_text(value.put()); FAILED(hr)) return Result(hr);
      text.assign(value.get() ? value.get() : L"", value.get() ? SysStringLen(value.get()) : 0);
      found_ = std::move(child);
      return 0;
    });
  }

  int CreateRoot(const wchar_t* name, int flags) override {
    return Guarded([&] {
      untouched_ = false;
      if (!name || flags != kXmlNewRoot || !IsXmlName(name)) return kXmlBadArgument;
      ComPtr<IXMLDOMElement> element;
      if (const int result = NewElement(name, element); result != 0) return result;
      ComPtr<IXMLDOMElement> old;
      ComPtr<IXMLDOMNode> placed;
      if (SUCCEEDED(dom_->get_documentElement(old.put())) && old) {
        if (const HRESULT hr = dom_->replaceChild(element.get(), old.get(), placed.put()); FAILED(hr)) {
          return Result(hr);
        }
      } else {
        if (const int result = DeclareIfEmpty(); result != 0) return result;
        if (const HRESULT hr = dom_->appendChild(element.get(), placed.put()); FAILED(hr)) return Result(hr);
      }
      return Keep(element.get());
    });
  }

  int AddChild(const wchar_t* name, const wchar_t* text) override {
    return Guarded([&] {
      untouched_ = false;
      if (!name || !text || !IsXmlName(name)) return kXmlBadArgument;
      if (!IsXmlText(text)) return kXmlUnrepresentable;
      ComPtr<IXMLDOMElement> root;
      if (FAILED(dom_->get_documentElement(root.put())) || !root) return kXmlNotFound;
      ComPtr<IXMLDOMElement> element;
      if (const int result = NewElement(name, element); result != 0) return result;
      if (const int result = PutText(element.get(), text); result != 0) return result;
      ComPtr<IXMLDOMNode> placed;
      if (const HRESULT hr = root->appendChild(element.get(), placed.put()); FAILED(hr)) return Result(hr);
      return Keep(element.get());
    });
  }

  int SetText(const wchar_t* text, int flags) override {
    return Guarded([&] {
      untouched_ = false;
      if (!text || flags != kXmlReplaceText) return kXmlBadArgument;
      if (!IsXmlText(text)) return kXmlUnrepresentable;
      if (!found_) return kXmlNotFound;
      return PutText(found_.get(), text);
    });
  }

private:
  XmlDocument() = default;
  ~XmlDocument() override = default;

  // found_ now holds node (one more reference).
  int Keep(IXMLDOMNode* node) {
    return Result(node->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(found_.put())));
  }

  // The first element child of the root element with that name, or null.
  ComPtr<IXMLDOMNode> ChildOfRoot(std::wstring_view name) {
    ComPtr<IXMLDOMElement> root;
    if (FAILED(dom_->get_documentElement(root.put())) || !root) return {};
    ComPtr<IXMLDOMNode> child;
    if (FAILED(root->get_firstChild(child.put()))) return {};
    while (child) {
      DOMNodeType type = NODE_INVALID;
      if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT && HasName(child.get(), name)) return child;
      ComPtr<IXMLDOMNode> next;
      if (FAILED(child->get_nextSibling(next.put()))) return {};
      child = std::move(next);
    }
    return {};
  }

  int NewElement(const wchar_t* name, ComPtr<IXMLDOMElement>& element) {
    const UniqueBstr tag = MakeBstr(name);
    if (!tag) return kXmlNoMemory;
    const HRESULT hr = dom_->createElement(tag.get(), element.put());
    return FAILED(hr) ? Result(hr) : (element ? 0 : kXmlNoMemory);
  }

  static int PutText(IXMLDOMNode* node, const wchar_t* text) {
    const UniqueBstr value = MakeBstr(text);
    if (!value) return kXmlNoMemory;
    return Result(node->put_text(value.get()));
  }

  int NewDeclaration(ComPtr<IXMLDOMProcessingInstruction>& declaration) {
    const UniqueBstr target = MakeBstr(kDeclarationTarget);
    const UniqueBstr data = MakeBstr(kDeclarationData);
    if (!target || !data) return kXmlNoMemory;
    return Result(dom_->createProcessingInstruction(target.get(), data.get(), declaration.put()));
  }

  // A document that starts from nothing says that it is UTF-8.
  int DeclareIfEmpty() {
    VARIANT_BOOL hasChildren = VARIANT_FALSE;
    if (FAILED(dom_->hasChildNodes(&hasChildren)) || hasChildren == VARIANT_TRUE) return 0;
    ComPtr<IXMLDOMProcessingInstruction> declaration;
    if (const int result = NewDeclaration(declaration); result != 0) return result;
    ComPtr<IXMLDOMNode> placed;
    return Result(dom_->appendChild(declaration.get(), placed.put()));
  }

  // Documents are saved as UTF-8 whatever they were loaded from (UTF-16,
  // ISO-8859-1, ...), so the declaration must say UTF-8 too: bytes under a
  // declaration of another encoding read back as other text, or not at all.
  // A declaration loaded with the file is replaced; one is added where none was.
  int DeclareUtf8() {
    ComPtr<IXMLDOMProcessingInstruction> declaration;
    if (const int result = NewDeclaration(declaration); result != 0) return result;
    ComPtr<IXMLDOMNode> first;
    if (FAILED(dom_->get_firstChild(first.put()))) first.reset();
    ComPtr<IXMLDOMNode> placed;
    DOMNodeType type = NODE_INVALID;
    if (first && SUCCEEDED(first->get_nodeType(&type)) && type == NODE_PROCESSING_INSTRUCTION &&
        HasName(first.get(), kDeclarationTarget)) {
      return Result(dom_->replaceChild(declaration.get(), first.get(), placed.put()));
    }
    if (!first) return Result(dom_->appendChild(declaration.get(), placed.put()));
    return Result(dom_->insertBefore(declaration.get(), UnknownVariant(first.get()), placed.put()));
  }

  ComApartment apartment_;  // first member: COM outlives the DOM objects below
  ComPtr<IXMLDOMDocument> dom_;
  ComPtr<IXMLDOMNode> found_;  // the element found or made last
  bool untouched_ = false;     // dom_ is as NewDom made it
};

class XmlParser final : public ComponentObject<IZQXMLParser> {
public:
  int CreateDocument(ZQptr<IZQXMLDocument>& document) override {
    if (document.IsValid()) return kXmlBadArgument;
    int result = 0;
    XmlDocument* created = XmlDocument::Create(result);
    if (!created) return result;
    (void)document.Attach(created);
    return 0;
  }
};

}  // namespace
}  // namespace velmor::component

VELMOR_COMPONENT_FACTORY(const char* interfaceName, int version, const wchar_t*) {
  using namespace velmor::component;
  if (!Offers<velmor::IZQXMLParser>(interfaceName, version)) return nullptr;
  return new (std::nothrow) XmlParser();
}
