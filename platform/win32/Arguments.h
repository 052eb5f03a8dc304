#pragma once
// How the Windows backend gets the command-line text (see
// platform/CommandLine.h): the entry point hands over the text the C runtime
// gives wWinMain, and CommandLineText() returns it from then on.
namespace platform {

// Called once by wWinMain with its command-line text (null reads as empty),
// before anything reads CommandLineText().
void SetWinMainCommandLine(const wchar_t* commandLine);

}  // namespace platform
