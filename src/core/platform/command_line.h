#pragma once

#include <string>
#include <vector>

namespace varnook::core::platform {

// The program's arguments after its name, as UTF-8. On Windows `argv` holds
// them in the ANSI code page, where a Japanese file name may not survive, so
// they are read from the wide command line instead; elsewhere they are `argv`.
std::vector<std::string> utf8Arguments(int argc, char* argv[]);

// Makes the console show and read UTF-8 (on Windows; elsewhere it already
// does), since everything this program prints is UTF-8.
void useUtf8Console();

}  // namespace varnook::core::platform
