#include "update/ProgramLauncher.h"

std::wstring FormatProgramCommandLine(const std::wstring& programPath,
                                      const std::wstring& parameters) {
  return L"\"" + programPath + L"\" " + parameters;
}

std::unique_ptr<platform::IChildProcess> StartProgram(platform::IProcessLauncher& launcher,
                                                      std::wstring programPath,
                                                      std::wstring parameters, bool tied) {
  // The first token runs to the next quote, so a quote inside the path would
  // start a different program and shift the arguments.
  if (programPath.empty() || programPath.find(L'"') != std::wstring::npos) return nullptr;
  const std::wstring commandLine = FormatProgramCommandLine(programPath, parameters);
  return tied ? launcher.StartTied(commandLine) : launcher.Start(commandLine);
}

bool ExecuteProgram(platform::IProcessLauncher& launcher, std::wstring programPath,
                    std::wstring parameters) {
  return StartProgram(launcher, std::move(programPath), std::move(parameters)) != nullptr;
}
