#pragma once
// The program's entry. Each backend has the system's own entry point (main on
// Linux, wWinMain on Windows) in a source of its own that is linked into the
// program alone, never into the tests. It makes CommandLineText() ready and
// calls ProgramMain() on the main thread; the process ends with its result.
//
// The program defines ProgramMain() (app/main.cpp): the one place that wires
// the real services together.

int ProgramMain();
