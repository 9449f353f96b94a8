// velmorctl newcontainer | secure
#include <windows.h>

#include <cwctype>
#include <string>

#include "cli.h"
#include "velmor.h"
#include "velmor/configfile.h"

namespace velmorctl {
namespace {

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes a container the way an ordering tool does, with the Windows profile
// API: one library with an account, and --jobs jobs (default 2).
int RunNewContainer(const Args& args) {
  // Exactly one positional argument is accepted, the container file; everything else arrives as
  // options or flags.
  if (args.positional().size() != 1) {
    PrintError(L"usage: velmorctl newcontainer <file.cof> [--name N] [--password P] [--library PATH]\n"
               L"       [--account A] [--library-password P] [--jobs N] [--force]\n");
    return kUsageError;
  }
  const std::wstring& path = args.positional()[0];
  // The existence check runs before any option is validated or anything is written, so without
  // --force an existing file is never touched.
  if (FileExists(path) && !args.flag(L"force")) {
    PrintError(L"velmorctl newcontainer: " + path + L" exists; pass --force to replace it\n");
    return kUsageError;
  }
  // NumberOption yields no value when --jobs is not a usable number; when --jobs is absent the
  // default of 2 jobs applies.
  const std::optional<int> jobCount = NumberOption(L"newcontainer", args, L"jobs", 2);
  if (!jobCount) return kUsageError;
  const int jobs = *jobCount;
  // Zero is allowed: it writes NumberOfJobs=0 and no Job_ sections, so no --jobN-command can be
  // accepted.
  if (jobs < 0 || jobs > 100000) {
    PrintError(L"velmorctl newcontainer: --jobs takes 0 to 100000\n");
    return kUsageError;
  }
  // A command for a job the container does not have would be dropped unseen.
  for (const auto& [name, value] : args.options()) {
    // Only options that start with "job" and a digit are checked, so "jobs" (its fourth character
    // is 's') is skipped here.
    if (name.rfind(L"job", 0) != 0 || name.size() <= 3 || !iswdigit(name[3])) continue;
    // The name is rebuilt from the number _wtoi reads, and _wtoi stops at the first non-digit. So
    // "job12-command" rebuilds to itself, while "job01-command" rebuilds to "job1-command" and
    // "job2x" to "job2-command", and both differ.
    const std::wstring canonical = L"job" + std::to_wstring(_wtoi(name.c_str() + 3)) + L"-command";
    // The number must also lie in 1..jobs. With --jobs 2, "--job3-command" and "--job0-command"
    // are refused even though their names are canonical.
    if (name != canonical || _wtoi(name.c_str() + 3) < 1 || _wtoi(name.c_str() + 3) > jobs) {
      PrintError(L"velmorctl newcontainer: --" + name + L" names no job of the " + std::to_wstring(jobs) +
                 L" in the container (--job1-command to --job" + std::to_wstring(jobs) + L"-command)\n");
      return kUsageError;
    }
  }
  // The file is removed first because WritePrivateProfileStringW merges into an existing file, and
  // old keys and sections would survive. When no file exists the call simply fails, and its result
  // is ignored.
  DeleteFileW(path.c_str());

  // The local time is written as "YYYY-MM-DD hh:mm:ss", 19 characters, which fits the 32-character
  // buffer.
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t created[32];
  swprintf(created, 32, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond);

  // ok turns false at the first failed write, and the && short-circuit then skips every later
  // WritePrivateProfileStringW call.
  bool ok = true;
  const auto put = [&](const std::wstring& section, const wchar_t* key, const std::wstring& value) {
    ok = ok && WritePrivateProfileStringW(section.c_str(), key, value.c_str(), path.c_str());
  };
  put(L"Container", L"Name", args.option(L"name").value_or(L"Demo delivery"));
  // The Password key is written only when --password is given. Without it, [Container] has no
  // Password entry at all.
  if (const auto password = args.option(L"password")) put(L"Container", L"Password", *password);
  put(L"Container", L"CreationTime", created);
  put(L"Container", L"NumberOfLibraries", L"1");
  put(L"Container", L"NumberOfJobs", std::to_wstring(jobs));
  put(L"Library_1", L"Type", L"1");
  put(L"Library_1", L"Path", args.option(L"library").value_or(L"\\\\fileserver\\packages"));
  put(L"Library_1", L"Account", args.option(L"account").value_or(L"DELIVERY\\svc-install"));
  put(L"Library_1", L"Password", args.option(L"library-password").value_or(L"library-secret"));
  // The `&& ok` condition stops generating job sections as soon as a write has failed.
  for (int n = 1; n <= jobs && ok; ++n) {
    const std::wstring section = L"Job_" + std::to_wstring(n);
    put(section, L"Name", L"Job " + std::to_wstring(n));
    put(section, L"SoftwareName", L"Demo Package " + std::to_wstring(n));
    put(section, L"SoftwareVersion", L"1.0");
    put(section, L"ProcedureName", L"install");
    put(section, L"ExecutionTimeout", L"300");
    put(section, L"UserParameters", L"/quiet /norestart");
    // The command the job executor runs for this job, e.g. an installer that
    // reports through velmor.dll (--job1-command, --job2-command, ...).
    if (const auto command = args.option(L"job" + std::to_wstring(n) + L"-command")) put(section, L"ItemPath", *command);
  }
  // Any failed write is reported as VELMOR_E_CANNOT_OPEN; by then the file may hold only the
  // sections written before the failure.
  if (!ok) return Report(L"newcontainer", VELMOR_E_CANNOT_OPEN);
  // The path and the job count go into the structured result only on success.
  ResultFields().text(L"path", path).number(L"jobs", jobs);
  Say(L"newcontainer: wrote " + path + L" (1 library, " + std::to_wstring(jobs) + L" jobs)\n");
  return 0;
}

// The container is secured in one of two ways. Either the library opens the file by path, or this
// command opens a ConfigFile, hands it to the Ex export and saves it itself.
int RunSecure(const Args& args) {
  if (args.positional().size() != 1) {
    PrintError(L"usage: velmorctl secure <file.cof> [--password P] [--configfile]\n");
    return kUsageError;
  }
  const std::wstring& path = args.positional()[0];
  const std::optional<std::wstring> password = args.option(L"password");
  // pw is nullptr when --password is not given, not an empty string.
  const wchar_t* pw = password ? password->c_str() : nullptr;
  int status;
  if (args.flag(L"configfile")) {
    // Opened, secured and saved by the caller, as a C++ tool holding the container does.
    if (!FileExists(path)) return Report(L"secure", VELMOR_E_CONTAINER_MISSING);
    ConfigFile file;
    if (!file.open(path.c_str())) return Report(L"secure", VELMOR_E_CANNOT_OPEN);
    status = VELMOR_SecureContainerEx(&file, pw);
    // The file is saved only when securing succeeded, so a refused container is not rewritten. A
    // failed save is mapped to VELMOR_E_CANNOT_OPEN.
    if (status == VELMOR_OK && !file.save()) status = VELMOR_E_CANNOT_OPEN;
  } else {
    status = VELMOR_SecureContainer(path.c_str(), pw);
  }
  // The path is recorded whatever the status, so failures also name the container.
  ResultFields().text(L"path", path);
  if (status == VELMOR_OK) Say(L"secure: " + path + L" secured\n");
  // Report turns the status into the exit code in both branches.
  return Report(L"secure", status);
}

// Registration fields: name, one-line summary, help text, the comma list of options that take
// values, the handler, and the bare flags ("force").
const CommandRegistration newcontainer(
    {L"newcontainer", L"write an example job container (one library, two jobs)",
     L"usage: velmorctl newcontainer <file.cof> [--name N] [--password P] [--library PATH]\n"
     L"                              [--account A] [--library-password P] [--jobs N] [--force]\n"
     L"                              [--job1-command CMD] [--job2-command CMD] [--job<N>-command=CMD]\n"
     L"Writes a container with the Windows profile API: [Container] with name, creation time and\n"
     L"optional password, one library of type 1 (path, account, password) and N jobs (default 2).\n"
     L"--job<N>-command gives job N the command the job executor runs for it (ItemPath).\n"
     L"An existing file is kept unless --force is given.\n"
     L"example: velmorctl newcontainer C:\\demo\\office.cof --password s3cret\n",
     L"name,password,library,account,library-password,jobs,job<N>-command", RunNewContainer, L"force"});
// The only value option is password; configfile is a bare flag that selects the ConfigFile branch.
const CommandRegistration secure(
    {L"secure", L"secure a job container (scramble its passwords, stamp its hash)",
     L"usage: velmorctl secure <file.cof> [--password P] [--configfile]\n"
     L"Scrambles the container's password (P replaces the stored one) and its libraries' accounts\n"
     L"and passwords, sets Secure=1, records OrderedBy and stores the scrambled hash. With\n"
     L"--configfile the container is opened as a ConfigFile, secured with VELMOR_SecureContainerEx\n"
     L"and saved. A secured container is refused (6012) and left unchanged.\n"
     L"example: velmorctl secure C:\\demo\\office.cof --password s3cret\n",
     L"password", RunSecure, L"configfile"});

}  // namespace
}  // namespace velmorctl
