/*
 * Lists the search directories in order and leaves finding fileName in them to FindFileIn.
 */
#include "settings/agent_tool.h"

#include <vector>

#include "agentlibs/framework/framework.h"
#include "agentlibs/os/program_search.h"

namespace velmor {

std::optional<std::wstring> FindAgentTool(std::wstring_view fileName) {
  std::vector<std::wstring> directories{ComponentDirectory(), CallingProgramDirectory()};
  // PATH entries go after the two fixed directories, keeping that order.
  for (std::wstring& entry : AbsoluteSearchPathDirectories()) directories.push_back(std::move(entry));
  return FindFileIn(directories, fileName);
}

}  // namespace velmor
