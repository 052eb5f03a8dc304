#pragma once
// The program's command-line text: what follows the program's own path, taken
// whole. Start-up reads the launch argument from it, and a copy started by a
// self-update is handed the same text.
//
// Windows hands every program that text: the C runtime cuts the program token
// off GetCommandLineW (quotes group blanks anywhere in it) and gives wWinMain
// the rest, without the blanks after the token. Linux hands over arguments: the
// text is the arguments after the program path, each exactly as it is, with
// one blank between two. So a starter that passes
// `-env=TarnGameStarter,vorn, game.exe ,30` as one argument, and one that
// passes the same text as three blank-separated arguments, both give the
// program that text; and a program started with a text receives it exactly
// (see ProcessLauncher.h).
//
// A backend provides CommandLineText() and the system's entry point that makes
// it ready before it calls ProgramMain() (platform/Entry.h). Main thread.
#include <string>

namespace platform {

// The command-line text after the program's path; empty when there is none.
std::wstring CommandLineText();

}  // namespace platform
