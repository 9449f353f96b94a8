/*
 * Decides whether a container file's stored [Container] Hash matches a hash computed from its
 * content, and turns that verdict into text for the log.
 */
#include "container_check.h"

#include "containers/container_values.h"
#include "containers/hash_text.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/text/wide.h"

namespace velmor::agent {

HashCheck CheckContainerHash(const std::wstring& path) {
  const std::optional<LoadedProfile> container = LoadProfile(path);
  const std::optional<std::string> text = containers::BuildHashText(path);
  // If either the profile or its hash text fails to load, the file is reported as unreadable,
  // which is kept apart from a mismatch.
  if (!container || !text) return HashCheck::kUnreadable;
  std::wstring stored = ToWString(container->text.Get(u"Container", u"Hash").value_or(u""));
  // A stored value that does not unscramble to kValueOk counts as a mismatch.
  if (containers::UnscrambleValue(stored) != containers::kValueOk) return HashCheck::kMismatch;
  return stored == std::to_wstring(containers::ComputeContainerHash(*text)) ? HashCheck::kVerified
                                                                             : HashCheck::kMismatch;
}

const wchar_t* Describe(HashCheck result) {
  switch (result) {
    case HashCheck::kVerified: return L"hash verified";
    case HashCheck::kMismatch: return L"hash does not match its content";
    case HashCheck::kUnreadable: return L"cannot be read";
  }
  return L"";
}

}  // namespace velmor::agent
