/*
 * Answers each decoded pipe request by its verb. Identity, readiness and registration state come
 * from the configured behaviour, job checks schedule the executor, and one agent command writes
 * the manager address into the agent configuration. Every answer starts with a status number,
 * where 0 means accepted.
 */
#include "request_handler.h"

#include <windows.h>

#include <cwctype>

#include "agentlibs/config/agent_config.h"

namespace velmor::agent {
namespace {

constexpr wchar_t kRegistrationComponent[] = L"zqRegister";
constexpr wchar_t kJobCheckCode[] = L"40";
constexpr wchar_t kCommandScope[] = L"kel";
constexpr wchar_t kSetServerAddress[] = L"setserveraddress";
constexpr int kRefused = 1;

AgentMessage Answer(int status) { return {std::to_wstring(status)}; }
AgentMessage Answer(int status, const std::wstring& value) { return {std::to_wstring(status), value}; }

bool IsBlank(const std::wstring& text) {
  for (wchar_t c : text) {
    if (!iswspace(c)) return false;
  }
  return true;
}

}  // namespace

AgentMessage RequestHandler::Handle(const AgentMessage& request, bool& stop) {
  // An empty request has an empty verb and ends as an unknown request.
  const std::wstring& verb = request.empty() ? std::wstring() : request[0];
  if (verb == agent_verb::kHello) {
    return {L"0", L"velmor-agent", std::to_wstring(GetCurrentProcessId())};
  }
  if (verb == agent_verb::kReady) {
    log_.Line(std::wstring(L"ready? ") + (behaviour_.ready ? L"yes" : L"no"));
    return Answer(0, behaviour_.ready ? L"1" : L"0");
  }
  if (verb == agent_verb::kState && request.size() == 2) {
    // Only the component zqRegister, in any letter case, reports the configured state; every other
    // name reports 0.
    const int state = _wcsicmp(request[1].c_str(), kRegistrationComponent) == 0 ? behaviour_.registrationState : 0;
    log_.Line(L"state " + Bracketed(request[1]) + L" = " + std::to_wstring(state));
    return Answer(0, std::to_wstring(state));
  }
  // A known verb with the wrong number of parts falls through to the unknown-request answer,
  // ERROR_INVALID_PARAMETER.
  if (verb == agent_verb::kRequest && request.size() == 4) return JobCheckRequest(request);
  if (verb == agent_verb::kCommand && request.size() >= 2) return Command(request);
  if (verb == agent_verb::kStop) {
    log_.Line(L"stop requested");
    // This only flags the stop. The session sets the stop event once this answer has been written
    // or the write has failed.
    stop = true;
    return Answer(0);
  }
  log_.Line(L"unknown request " + Bracketed(verb));
  return Answer(ERROR_INVALID_PARAMETER);
}

AgentMessage RequestHandler::JobCheckRequest(const AgentMessage& request) {
  const std::wstring& code = request[1];
  const std::wstring& target = request[2];
  const std::wstring& options = request[3];
  // The code must equal "40" exactly. qv_acmd jobcheck sends it with target [.] and options [
  // /NOBG] by default.
  if (code != kJobCheckCode) {
    log_.Line(L"request " + code + L" target=" + Bracketed(target) + L" options=" + Bracketed(options) +
              L" refused: unknown request");
    return Answer(ERROR_NOT_SUPPORTED);
  }
  const std::wstring line = L"jobcheck target=" + Bracketed(target) + L" options=" + Bracketed(options);
  if (behaviour_.refuseRequests) {
    log_.Line(line + L" refused");
    // A refusal answers status 1 and schedules no run.
    return Answer(kRefused);
  }
  // The event is reset before the answer leaves: a caller that waits for it
  // after the answer cannot see the signal of an earlier run.
  executor_.Schedule();
  log_.Line(line + L" accepted");
  return Answer(0);
}

AgentMessage RequestHandler::Command(const AgentMessage& request) {
  std::wstring line = L"command";
  for (size_t i = 1; i < request.size(); ++i) line += L" " + Bracketed(request[i]);
  const bool setServer = request.size() == 4 && _wcsicmp(request[1].c_str(), kCommandScope) == 0 &&
                         _wcsicmp(request[2].c_str(), kSetServerAddress) == 0;
  if (!setServer) {
    log_.Line(line + L" refused: unknown command");
    return Answer(ERROR_NOT_SUPPORTED);
  }
  const std::wstring& address = request[3];
  // An empty address also counts as blank, since the loop then finds no character to reject.
  if (IsBlank(address)) {
    log_.Line(line + L" refused: no address");
    return Answer(ERROR_INVALID_PARAMETER);
  }
  // agent.ini holds one entry per line: a line break would add keys and sections.
  if (address.find_first_of(L"\r\n") != std::wstring::npos) {
    log_.Line(line + L" refused: line break in the address");
    return Answer(ERROR_INVALID_PARAMETER);
  }
  // The address goes to [Agent] ManagerAddress. A failed write answers ERROR_WRITE_FAULT and is
  // logged as failed rather than refused.
  if (!WriteAgentText(L"Agent", L"ManagerAddress", address)) {
    log_.Line(line + L" failed: the agent configuration cannot be written");
    return Answer(ERROR_WRITE_FAULT);
  }
  log_.Line(line + L" accepted");
  return Answer(0);
}

}  // namespace velmor::agent
