// The XML component (zqXMLParser.dll): IZQXMLParser and IZQXMLDocument are
// declared with the other component interfaces (component_interfaces.h); this
// header adds the values their operations take and the results they give.
//
// A document keeps the element it found or made last: FindElement, FindChild
// and GetElementText set it when they find the element and clear it when they do
// not; CreateRoot and AddChild set it to the element they make; SetText changes
// it. Load clears it.
#pragma once

#include <windows.h>

#include "agentlibs/framework/component_interfaces.h"

namespace velmor {

// The library, interface and document the framework loads by name.
inline constexpr wchar_t kXmlParserLibrary[] = L"zqXMLParser";

// Flags. Each operation offers one value in this version and refuses every other
// with kXmlBadArgument, so that a later version can give other values a meaning
// without old callers changing behaviour unnoticed.
inline constexpr int kXmlRootElement = 0;   // FindElement: the document's root element
inline constexpr int kXmlNewRoot = 0;       // CreateRoot: the new root replaces any root element
inline constexpr int kXmlChildOfRoot = 1;   // FindChild, GetElementText: among the root's children
inline constexpr int kXmlTextReserved = 0;  // GetElementText: the last argument
inline constexpr int kXmlReplaceText = 1;   // SetText: the text replaces the element's whole content

// Results besides 0 (done); a failing COM call gives its HRESULT (negative).
inline constexpr int kXmlNotFound = ERROR_NOT_FOUND;          // no such element (or no root element)
inline constexpr int kXmlBadArgument = ERROR_INVALID_PARAMETER;  // null text, unusable name, unknown flags
inline constexpr int kXmlFileMissing = ERROR_FILE_NOT_FOUND;  // Load: no file; the document is empty
inline constexpr int kXmlCannotRead = ERROR_READ_FAULT;       // Load: the file cannot be read; empty document
inline constexpr int kXmlMalformed = ERROR_BAD_FORMAT;        // Load: not well-formed XML; empty document
// The text holds a character that XML cannot carry (a control character other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, or half of a
// surrogate pair): refused rather than stored changed or as a file that could
// not be read back.
inline constexpr int kXmlUnrepresentable = ERROR_INVALID_DATA;
inline constexpr int kXmlCannotWrite = ERROR_WRITE_FAULT;  // Save: the file was not replaced
inline constexpr int kXmlNoMemory = ERROR_OUTOFMEMORY;

}  // namespace velmor
