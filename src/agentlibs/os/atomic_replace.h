// Replacing a file in one step: the new contents are written to a temporary
// file beside it, which is then renamed over it, the rename written through to
// the disk. A reader (or the job executor scanning its directory) meets the old
// file or the new one, never a part of either and never no file at all.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "agentlibs/os/handles.h"

namespace velmor {

class ReplacementFile {
public:
  // Creates an empty file <prefix><1 to 4 hex digits>.tmp in directory (the form
  // GetTempFileNameW gives), held open until it is placed or discarded: with
  // delete sharing, so that the rename may move it, and held, so that no other
  // process's clean-up of leftovers takes it meanwhile.
  // RemoveLeftoverTemporaryFiles (agentlibs/os/files.h) takes away those a killed
  // process left.
  // Preconditions: directory is "C:\dir", "C:\dir\", "C:\" or the like.
  // Results: the file; nullopt when the directory allows none (the system's
  // error then the thread's last error) or its name would not fit MAX_PATH.
  static std::optional<ReplacementFile> Create(const std::wstring& directory, std::wstring_view prefix);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile() { Discard(); }

  const std::wstring& path() const { return path_; }
  // Open for writing. Another open of path() that shares writing may write the
  // contents instead.
  HANDLE handle() const { return file_.get(); }

  // Renames the file over destination (in the same directory), replacing a file
  // of that name, the rename written through to the disk. Contents that must
  // outlive a power cut are flushed by the caller first, as saves do.
  // Results: true once the file is destination (this owner then holds nothing);
  // false with the system's error as the thread's last error, the file kept for
  // another try or for Discard.
  [[nodiscard]] bool PlaceOver(const std::wstring& destination);

  // Closes and removes the file unless it was placed; the thread's last error
  // stays what it was.
  void Discard();

private:
  ReplacementFile(std::wstring path, UniqueFileHandle file) : path_(std::move(path)), file_(std::move(file)) {}

  std::wstring path_;  // empty once placed, discarded or moved from
  UniqueFileHandle file_;
};

}  // namespace velmor
