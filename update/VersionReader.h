#pragma once
// Reads one named text value ("ProductVersion" and eleven others) from the
// version record of a file, in the language chosen from the file's
// translation list for the user's language.
//
// Returns the empty text on every failure (no record, unreadable file, unknown
// name, no such value in the chosen language). Any thread; the reads go
// through `versionInfo`.
#include <string>

#include "platform/VersionInfo.h"

std::wstring GetFileVersionString(platform::IVersionInfo& versionInfo, std::wstring filePath,
                                  std::wstring keyName);
