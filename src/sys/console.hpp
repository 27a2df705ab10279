// A command-line tool's arguments and output as UTF-8 whatever the platform.
#pragma once

#include <string>
#include <vector>

namespace tessaril::sys {

// The arguments after the program's name. On Windows they are read again from the wide command
// line, since main's argv is in the ANSI code page and loses names it cannot hold.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes the console show UTF-8 output as such (Windows' console assumes the OEM code page).
void useUtf8Console();

// Whether the standard error stream is a terminal (a console window on Windows).
bool stderrIsTerminal();
// Whether the standard input is a terminal (someone types there).
bool stdinIsTerminal();

}  // namespace tessaril::sys
