/*
 * Writes container files through the Windows profile API and checks them with the library's
 * platform-free code. WriteSampleContainer passes a fixed set of values to WriteContainer. ApiRead
 * reads values back through the API. HashVerifies ties the pieces together: it unscrambles the
 * stored Hash with the library passphrase and compares it with the decimal hash computed from the
 * file's own bytes.
 */
#include "containers/container_files.h"

#include <windows.h>

#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"
#include "containers/cipher.h"
#include "containers/hash_text.h"
#include "support/agent_env.h"

namespace velmor::test {

void WriteContainer(const std::wstring& path, FileKind kind, std::initializer_list<ContainerValue> values) {
  // An existing file keeps its encoding whatever kind says; only a UTF-16 file that does not exist
  // yet gets the two byte-order-mark bytes first.
  if (kind == FileKind::Utf16 && !Exists(path)) WriteBytes(path, std::string("\xFF\xFE", 2));
  for (const ContainerValue& v : values) {
    // ASSERT_TRUE returns from this function on failure, so the values after a failed one are not
    // written.
    ASSERT_TRUE(WritePrivateProfileStringW(v.section, v.key, v.value.c_str(), path.c_str()));
  }
}

void WriteSampleContainer(const std::wstring& path, FileKind kind) {
  const bool wide = kind == FileKind::Utf16;
  WriteContainer(path, kind,
                 {{L"Container", L"Name", wide ? L"B\u00fcro \u20ac Suite" : L"Office Suite"},
                  {L"Container", L"Password", wide ? L"p\u00e4ssw\u00f6rd\u20ac" : L"s3cret!"},
                  {L"Container", L"CreationTime", L"2026-12-12 10:00"},
                  {L"Container", L"NumberOfLibraries", L"3"},
                  {L"Container", L"NumberOfJobs", L"2"},
                  {L"Library_1", L"Type", L"1"},
                  {L"Library_1", L"Path", L"\\\\server\\share"},
                  {L"Library_2", L"Type", L"2"},
                  {L"Library_2", L"Path", L"\\\\server\\other"},
                  {L"Library_2", L"Account", L"DOMAIN\\svc"},
                  {L"Library_2", L"Password", L"lib-pw"},
                  {L"Library_3", L"Type", L"2"},
                  {L"Library_3", L"Path", L"C:\\packages"},
                  {L"Job_1", L"Name", L"Install"},
                  {L"Job_1", L"SoftwareName", wide ? L"\u8868\u8a08\u7b97" : L"Calc"},
                  {L"Job_1", L"ExecutionTimeout", L"300"},
                  {L"Job_2", L"Name", L"Configure"},
                  {L"Job_2", L"UserParameters", L"/quiet /norestart"}});
}

std::wstring ApiRead(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
  std::wstring buffer(8192, L'\0');
  const DWORD n = GetPrivateProfileStringW(section, key, L"<absent>", buffer.data(), 8192, path.c_str());
  // The call returns the number of characters copied without the terminator, so resizing trims the
  // buffer; longer values come back cut short.
  buffer.resize(n);
  return buffer;
}

std::wstring Unscramble(const std::wstring& scrambled) {
  // Each wchar_t is copied unchanged into a char16_t, since both hold UTF-16 code units here.
  const std::string narrow = Utf16ToUtf8(std::u16string(scrambled.begin(), scrambled.end()));
  const std::optional<std::string> plain = containers::UnscrambleText(containers::kLibraryPassphrase, narrow.c_str());
  if (!plain) return L"<not scrambled>";
  const std::u16string wide = Utf8ToUtf16(*plain);
  return std::wstring(wide.begin(), wide.end());
}

std::string HashTextOf(const std::wstring& path) {
  // Test files hold ASCII only when they are ANSI, so Latin-1 reads them as the system code page does.
  const DecodedText decoded = DecodeFileBytes(ReadBytes(path), Latin1Codec());
  // When ComposeHashText gives no text, the marker string takes its place and is then hashed like
  // any other text.
  return containers::ComposeHashText(decoded.text).value_or("<too long>");
}

::testing::AssertionResult HashVerifies(const std::wstring& path) {
  const std::wstring stored = ApiRead(path, L"Container", L"Hash");
  const std::wstring expected = std::to_wstring(containers::ComputeContainerHash(HashTextOf(path)));
  const std::wstring unscrambled = Unscramble(stored);
  // A Hash that cannot be unscrambled reads as "<not scrambled>", which is never a decimal number,
  // so it always fails.
  if (unscrambled == expected) return ::testing::AssertionSuccess();
  // Each wide character is narrowed by keeping only its low byte.
  return ::testing::AssertionFailure() << "stored Hash \"" << std::string(stored.begin(), stored.end())
                                       << "\" unscrambles to \"" << std::string(unscrambled.begin(), unscrambled.end())
                                       << "\", the file hashes to " << std::string(expected.begin(), expected.end());
}

}  // namespace velmor::test
