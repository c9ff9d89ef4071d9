// What the window program does before and while it opens its display: it
// answers --help and --version without one, and turns a display that cannot
// be opened into one line on standard error and exit status 1.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace app {

// The exit status once --help (-h) or --version has been answered on `out`;
// none when the command line asks for the window. Words after "--" are not
// options.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out);

std::string HelpText();
std::string VersionText();

// The display the platform will try, as the line about a failure names it:
// the -display option's, else $DISPLAY's, else $WAYLAND_DISPLAY's; empty when
// none is given.
std::string DisplayName(int argc, char** argv);
// "halvoro: cannot open the display :5", or, with no display given at all,
// that DISPLAY and WAYLAND_DISPLAY are unset.
std::string CannotOpenDisplayLine(const std::string& display);

// While it lives, Qt's messages are held back; a fatal one (the application
// object found no platform it could open) ends the program with the line
// above and status 1 instead of Qt's abort. Once the application object
// exists, its end writes the held messages to standard error as Qt would.
class DisplayOpening {
 public:
  DisplayOpening(int argc, char** argv);
  ~DisplayOpening();
  DisplayOpening(const DisplayOpening&) = delete;
  DisplayOpening& operator=(const DisplayOpening&) = delete;
};

}  // namespace app
