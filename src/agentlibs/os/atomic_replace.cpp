#include "agentlibs/os/atomic_replace.h"

#include <cwchar>

namespace velmor {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned kTemporaryNumbers = 0x10000;
constexpr int kRefusedNamesTolerated = 16;  // names of files being deleted; more means the directory refuses

}  // namespace

std::optional<ReplacementFile> ReplacementFile::Create(const std::wstring& directory, std::wstring_view prefix) {
  std::wstring base = directory;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/' && base.back() != L':') base += L'\\';
  base += prefix;
  const unsigned start = (GetTickCount() ^ (GetCurrentProcessId() << 4)) % kTemporaryNumbers;
  int refused = 0;
  for (unsigned i = 0; i < kTemporaryNumbers; ++i) {
    const unsigned number = (start + i) % kTemporaryNumbers;
    if (number == 0) continue;
    wchar_t digits[8];
    swprintf(digits, 8, L"%X", number);
    std::wstring name = base + digits + L".tmp";
    if (name.size() >= MAX_PATH) return std::nullopt;
    // Delete sharing lets the rename move the file while this handle holds it;
    // readers of the new file are not kept out for the moment it is still held.
    UniqueFileHandle file(
        CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return ReplacementFile(std::move(name), std::move(file));
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && ++refused <= kRefusedNamesTolerated) continue;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)) {
  other.path_.clear();
}

bool ReplacementFile::PlaceOver(const std::wstring& destination) {
  if (!MoveFileExW(path_.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  file_.reset();
  path_.clear();
  return true;
}

void ReplacementFile::Discard() {
  file_.reset();
  if (path_.empty()) return;
  const DWORD lastError = GetLastError();
  DeleteFileW(path_.c_str());
  SetLastError(lastError);
  path_.clear();
}

}  // namespace velmor
