#pragma once
// Starts a program with an argument text and does not wait for it.
//
// The command line is the program path in double quotes, one space, then
// `parameters` unchanged (the space is there even when `parameters` is empty);
// it has no length limit. Returns true when the process was created, false
// when the start failed or the path cannot stand in quotes (it holds a double
// quote). Any thread.
#include <memory>
#include <string>

#include "platform/ProcessLauncher.h"

// The text ExecuteProgram starts: "\"<programPath>\" <parameters>".
std::wstring FormatProgramCommandLine(const std::wstring& programPath,
                                      const std::wstring& parameters);

bool ExecuteProgram(platform::IProcessLauncher& launcher, std::wstring programPath,
                    std::wstring parameters);

// As ExecuteProgram, for a caller that watches the new process: the started
// process, or null when ExecuteProgram would give false. `tied`: started
// with IProcessLauncher::StartTied.
std::unique_ptr<platform::IChildProcess> StartProgram(platform::IProcessLauncher& launcher,
                                                      std::wstring programPath,
                                                      std::wstring parameters, bool tied = false);
