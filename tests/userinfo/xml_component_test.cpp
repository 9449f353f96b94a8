// zqXMLParser.dll through the framework's holder, as velmor.dll uses it: the
// document's operations, their results, the files it reads and writes, and the
// library's lifetime.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "agentlibs/framework/xml_interfaces.h"
#include "common/mainapi/zqptr.h"
#include "support/agent_env.h"

namespace velmor {
namespace {

constexpr wchar_t kRoot[] = L"userdata";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// GetModuleHandleW only looks up a module already loaded in this process, neither loading it nor
// adding a reference, so this can watch the library's lifetime without extending it.
bool LibraryLoaded() { return GetModuleHandleW(L"zqXMLParser.dll") != nullptr; }

// A parser and one document of it; the document is released first.
struct Xml {
  ZQptr<IZQXMLParser> parser;
  // Members are destroyed in reverse order of declaration, so declaring the document after the
  // parser is what makes it go first.
  ZQptr<IZQXMLDocument> document;

  // Failures here are non-fatal EXPECTs, so a test that cannot get a parser or document goes on
  // and reports its own failures too.
  Xml() {
    EXPECT_TRUE(parser.CreateInstance(kXmlParserLibrary, IZQXMLParser::kName, L"qv_aapi"));
    if (parser) {
      EXPECT_EQ(parser->CreateDocument(document), 0);
    }
  }
  IZQXMLDocument* operator->() const { return document.get(); }
  // The string starts as "(unchanged)", so a caller can see that a failing lookup left it alone.
  // For example, Text(L"missing", kXmlNotFound) returns "(unchanged)". The element is looked up
  // among the root's children, and expectedResult lets a caller assert a failure code instead of
  // 0.
  std::wstring Text(const wchar_t* element, int expectedResult = 0) const {
    std::wstring text = L"(unchanged)";
    EXPECT_EQ(document->GetElementText(text, element, kXmlChildOfRoot, kXmlTextReserved), expectedResult) << element;
    return text;
  }
};

class XmlComponent : public testing::Test {
protected:
  test::TempAgentEnvironment env;
  // env is declared first, so it exists before env.root() is used here. Swapping the two members
  // would read an unconstructed environment.
  const std::wstring file = env.root() + L"\\doc.xml";
};

TEST_F(XmlComponent, FactoryOffersTheParserAtVersion4Only) {
  ZQptr<IZQXMLParser> parser;
  ASSERT_TRUE(parser.CreateInstance(kXmlParserLibrary, IZQXMLParser::kName, L"qv_aapi"));
  // The double cast through void (*)() turns the exported address into the factory's type without
  // a direct cast between unrelated function pointer types.
  const auto factory = reinterpret_cast<ZQCreateInstanceFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(parser.library(), kComponentFactoryName)));
  ASSERT_NE(factory, nullptr);
  // Each of these must be refused: the parser at version 3, the document interface asked for
  // directly, and a null name at version 4.
  EXPECT_EQ(factory("IZQXMLParser", 3, nullptr), nullptr);
  EXPECT_EQ(factory("IZQXMLDocument", IZQXMLDocument::kVersion, nullptr), nullptr);
  EXPECT_EQ(factory(nullptr, 4, nullptr), nullptr);
  IZQComponent* second = factory("IZQXMLParser", 4, nullptr);
  ASSERT_NE(second, nullptr);
  // The second parser must come from the very module the holder loaded, not from a second copy.
  EXPECT_EQ(second->GetLibrary(), parser.library());
  EXPECT_EQ(second->Release(), 1);  // the holder's parser is still alive

  ZQptr<IZQXMLDocument> taken;
  ASSERT_EQ(parser->CreateDocument(taken), 0);
  // CreateDocument fills an empty holder only. taken already holds the first document, so the
  // second call must fail.
  EXPECT_NE(parser->CreateDocument(taken), 0) << "a holder that is not empty is refused";
}

// The texts cover letters beyond ASCII, edge spaces, CR LF and tab, markup characters, a surrogate
// pair and the empty string. Each must read back exactly.
TEST_F(XmlComponent, SavedDocumentReadsBackEveryTextExactly) {
  const wchar_t* const texts[] = {
      L"Zo\u00eb \u00dcnal", L"  padded  ", L"a\r\nb\tc", L"<&>\"' ]]>", L"\U0001F600 \u4e2d", L"",
  };
  {
    // This scope ends before the file is read, so the writing document and parser are gone by
    // then.
    Xml xml;
    // A new document has no root, so finding one must fail with some non-zero code.
    ASSERT_NE(xml->FindElement(kRoot, kXmlRootElement), 0);
    ASSERT_EQ(xml->CreateRoot(kRoot, kXmlNewRoot), 0);
    for (size_t i = 0; i < std::size(texts); ++i) {
      EXPECT_EQ(xml->AddChild((L"item_" + std::to_wstring(i)).c_str(), texts[i]), 0) << i;
    }
    ASSERT_EQ(xml->Save(file.c_str()), 0);
  }
  // rfind(x, 0) == 0 holds only when the file begins with the declaration.
  EXPECT_EQ(test::ReadBytes(file).rfind(kDeclaration, 0), 0u) << test::ReadBytes(file);

  Xml xml;
  ASSERT_EQ(xml->Load(file.c_str()), 0);
  EXPECT_EQ(xml->FindElement(kRoot, kXmlRootElement), 0);
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(xml.Text((L"item_" + std::to_wstring(i)).c_str()), texts[i]);
}

// SetText acts on the current element. AddChild, FindChild and FindElement each set it, and
// whichever of them ran last wins.
TEST_F(XmlComponent, SetTextChangesTheElementFoundOrMadeLast) {
  Xml xml;
  ASSERT_EQ(xml->CreateRoot(kRoot, kXmlNewRoot), 0);
  ASSERT_EQ(xml->AddChild(L"a", L"1"), 0);
  EXPECT_EQ(xml->SetText(L"2", kXmlReplaceText), 0);  // the element just added
  ASSERT_EQ(xml->AddChild(L"b", L"x"), 0);
  ASSERT_EQ(xml->FindChild(L"a", kXmlChildOfRoot), 0);
  EXPECT_EQ(xml->SetText(L"3", kXmlReplaceText), 0);
  EXPECT_EQ(xml.Text(L"a"), L"3");
  EXPECT_EQ(xml.Text(L"b"), L"x");

  // A failed search forgets the element: nothing else is changed by mistake.
  EXPECT_EQ(xml->FindChild(L"missing", kXmlChildOfRoot), kXmlNotFound);
  // After the failed FindChild there is no current element, so SetText fails instead of changing
  // "a".
  EXPECT_EQ(xml->SetText(L"4", kXmlReplaceText), kXmlNotFound);
  EXPECT_EQ(xml.Text(L"missing", kXmlNotFound), L"(unchanged)");
  // The failed GetElementText inside Text also leaves no current element behind.
  EXPECT_EQ(xml->SetText(L"4", kXmlReplaceText), kXmlNotFound);
  EXPECT_EQ(xml->FindElement(L"other", kXmlRootElement), kXmlNotFound);
  EXPECT_EQ(xml->SetText(L"4", kXmlReplaceText), kXmlNotFound);
  EXPECT_EQ(xml.Text(L"a"), L"3");
  EXPECT_EQ(xml.Text(L"b"), L"x");
  // "A" differs from "a" only in case, so it must not be found.
  EXPECT_EQ(xml.Text(L"A", kXmlNotFound), L"(unchanged)") << "names are case-sensitive";
}

TEST_F(XmlComponent, RefusesTextsNamesAndFlagsItCannotHonour) {
  Xml xml;
  // AddChild needs a root: on a new document it fails with kXmlNotFound.
  EXPECT_EQ(xml->AddChild(L"a", L"x"), kXmlNotFound) << "no root element yet";
  ASSERT_EQ(xml->CreateRoot(kRoot, kXmlNewRoot), 0);
  ASSERT_EQ(xml->AddChild(L"a", L"kept"), 0);

  // A control character, half a surrogate pair (either half, or a high half at
  // the end), a non-character.
  const wchar_t* const unrepresentable[] = {L"x\x01y", L"\x1f", L"\xD800x", L"a\xDC00", L"\xD83D", L"\xFFFF"};
  for (size_t i = 0; i < std::size(unrepresentable); ++i) {
    SCOPED_TRACE(testing::Message() << "text " << i);
    EXPECT_EQ(xml->AddChild(L"b", unrepresentable[i]), kXmlUnrepresentable);
    // Re-finding "a" before each SetText makes sure the refusal comes from the text and not from
    // having no current element.
    ASSERT_EQ(xml->FindChild(L"a", kXmlChildOfRoot), 0);
    EXPECT_EQ(xml->SetText(unrepresentable[i], kXmlReplaceText), kXmlUnrepresentable);
  }
  // The loop changed neither "a" nor created "b": every refusal left the document as it was.
  EXPECT_EQ(xml.Text(L"a"), L"kept");
  EXPECT_EQ(xml.Text(L"b", kXmlNotFound), L"(unchanged)");

  // Each name is refused: empty, a digit first, a space, '<', a hyphen first, and a symbol that is
  // not a letter.
  for (const wchar_t* name : {L"", L"1st", L"a b", L"a<b", L"-a", L"\u00d7"}) {
    EXPECT_EQ(xml->AddChild(name, L"x"), kXmlBadArgument) << name;
    EXPECT_EQ(xml->CreateRoot(name, kXmlNewRoot), kXmlBadArgument) << name;
  }
  EXPECT_EQ(xml->AddChild(L"\u00e9l\u00e9ment_2.x-y", L"x"), 0) << "letters beyond ASCII make names too";

  std::wstring text;
  // Flags must be exactly their named constants; 0 and 1 stand in here as values that are not.
  EXPECT_EQ(xml->FindElement(kRoot, 1), kXmlBadArgument);
  EXPECT_EQ(xml->FindChild(L"a", 0), kXmlBadArgument);
  EXPECT_EQ(xml->GetElementText(text, L"a", 0, 0), kXmlBadArgument);
  EXPECT_EQ(xml->GetElementText(text, L"a", kXmlChildOfRoot, 1), kXmlBadArgument);
  EXPECT_EQ(xml->CreateRoot(kRoot, 1), kXmlBadArgument);
  // The current element is set again so that the next SetText calls fail only on their flag or
  // text.
  ASSERT_EQ(xml->FindChild(L"a", kXmlChildOfRoot), 0);
  EXPECT_EQ(xml->SetText(L"x", 0), kXmlBadArgument);
  EXPECT_EQ(xml->SetText(nullptr, kXmlReplaceText), kXmlBadArgument);
  EXPECT_EQ(xml->AddChild(L"a", nullptr), kXmlBadArgument);
  EXPECT_EQ(xml->AddChild(nullptr, L"x"), kXmlBadArgument);
  EXPECT_EQ(xml->Load(nullptr), kXmlBadArgument);
  EXPECT_EQ(xml->Save(nullptr), kXmlBadArgument);
  EXPECT_EQ(xml.Text(L"a"), L"kept");
}

TEST_F(XmlComponent, LoadThatFailsLeavesAnEmptyDocument) {
  Xml xml;
  const std::wstring good = env.root() + L"\\good.xml";
  test::WriteBytes(good, "<userdata><a>1</a></userdata>");
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file
    int result;
  };
  const Case cases[] = {
      {"missing file", "", kXmlFileMissing},
      {"cut short", "<userdata><a>1</a", kXmlMalformed},
      {"two roots", "<userdata/><userdata/>", kXmlMalformed},
      {"only a blank", " ", kXmlMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Loading the good file first gives each case a root and "a" to lose. That way the checks
    // below prove a failed load empties the document.
    ASSERT_EQ(xml->Load(good.c_str()), 0);
    ASSERT_EQ(xml->FindElement(kRoot, kXmlRootElement), 0);
    // The file is deleted every time, so the "missing file" case, with empty bytes, finds none.
    DeleteFileW(file.c_str());
    if (!c.bytes.empty()) test::WriteBytes(file, c.bytes);
    EXPECT_EQ(xml->Load(file.c_str()), c.result);
    EXPECT_EQ(xml->FindElement(kRoot, kXmlRootElement), kXmlNotFound);
    EXPECT_EQ(xml.Text(L"a", kXmlNotFound), L"(unchanged)");
    EXPECT_EQ(xml->SetText(L"x", kXmlReplaceText), kXmlNotFound);
  }
}

TEST_F(XmlComponent, ReadsOtherEncodingsAndResolvesNoEntities) {
  Xml xml;
  // UTF-16 with a byte-order mark, as another editor may leave the file.
  const std::wstring utf16 = L"\xFEFF<userdata><a>W\u00e9 \u00fc</a></userdata>";
  // The wide string's raw bytes are written. On Windows wchar_t is UTF-16, stored little-endian,
  // so the file starts with its byte-order mark.
  test::WriteBytes(file, std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * sizeof(wchar_t)));
  ASSERT_EQ(xml->Load(file.c_str()), 0);
  EXPECT_EQ(xml.Text(L"a"), L"W\u00e9 \u00fc");

  // Latin-1 declared in the file.
  test::WriteBytes(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><userdata><a>Zo\xEB</a></userdata>");
  ASSERT_EQ(xml->Load(file.c_str()), 0);
  EXPECT_EQ(xml.Text(L"a"), L"Zo\u00eb");

  // An entity that names another file never brings that file's text in.
  const std::wstring secret = env.root() + L"\\secret.txt";
  test::WriteBytes(secret, "SECRET");
  std::string url(secret.begin(), secret.end());
  test::WriteBytes(file, "<!DOCTYPE userdata [<!ENTITY s SYSTEM \"file:///" + url +
                             "\">]><userdata><a>&s;</a></userdata>");
  (void)xml->Load(file.c_str());
  std::wstring text;
  (void)xml->GetElementText(text, L"a", kXmlChildOfRoot, kXmlTextReserved);
  EXPECT_EQ(text.find(L"SECRET"), std::wstring::npos);
}

TEST_F(XmlComponent, CreateRootReplacesAForeignRoot) {
  test::WriteBytes(file, "<?xml version=\"1.0\"?><other><a>1</a></other>");
  Xml xml;
  ASSERT_EQ(xml->Load(file.c_str()), 0);
  EXPECT_EQ(xml->FindElement(kRoot, kXmlRootElement), kXmlNotFound);
  ASSERT_EQ(xml->CreateRoot(kRoot, kXmlNewRoot), 0);
  // The old root's children go with it, so "a" is no longer found.
  EXPECT_EQ(xml.Text(L"a", kXmlNotFound), L"(unchanged)");
  ASSERT_EQ(xml->AddChild(L"b", L"2"), 0);
  ASSERT_EQ(xml->Save(file.c_str()), 0);
  const std::string bytes = test::ReadBytes(file);
  // "other" appears nowhere in the saved bytes: neither the old root nor its children were
  // written.
  EXPECT_EQ(bytes.find("other"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<userdata><b>2</b></userdata>"), std::string::npos) << bytes;
}

TEST_F(XmlComponent, SaveThatFailsLeavesTheFileAsItWas) {
  Xml xml;
  ASSERT_EQ(xml->CreateRoot(kRoot, kXmlNewRoot), 0);
  // A path whose directory does not exist cannot be written.
  EXPECT_EQ(xml->Save((env.root() + L"\\no-such-directory\\doc.xml").c_str()), kXmlCannotWrite);

  // The target is a directory that cannot be replaced; nothing is left beside it.
  const std::wstring directory = env.root() + L"\\taken";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  test::WriteBytes(directory + L"\\inside.txt", "x");
  EXPECT_EQ(xml->Save(directory.c_str()), kXmlCannotWrite);
  // The directory and its contents must survive the failed save.
  EXPECT_TRUE(test::Exists(directory + L"\\inside.txt"));
  WIN32_FIND_DATAW found;
  // Any name in the environment root starting with "vlm" counts as a temporary file the failed
  // save left behind.
  HANDLE search = FindFirstFileW((env.root() + L"\\vlm*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary file was left behind";
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST_F(XmlComponent, LibraryStaysUntilItsLastObjectIsReleased) {
  // This precondition makes the later checks depend only on objects made in this test.
  ASSERT_FALSE(LibraryLoaded());
  {
    ZQptr<IZQXMLDocument> document;
    {
      ZQptr<IZQXMLParser> parser(kXmlParserLibrary, IZQXMLParser::kName, L"qv_aapi");
      ASSERT_TRUE(parser.IsValid());
      ASSERT_EQ(parser->CreateDocument(document), 0);
    }  // the parser goes first here: its document still needs the library
    // The parser is gone, yet the document alone keeps the library loaded.
    ASSERT_TRUE(LibraryLoaded());
    EXPECT_EQ(document->CreateRoot(kRoot, kXmlNewRoot), 0);
    EXPECT_EQ(document->FindElement(kRoot, kXmlRootElement), 0);
  }
  // Releasing the last object, the document, unloads the library.
  EXPECT_FALSE(LibraryLoaded());
  { Xml xml; }
  EXPECT_FALSE(LibraryLoaded());
}

}  // namespace
}  // namespace velmor
