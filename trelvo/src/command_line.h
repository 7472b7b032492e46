// The download tool's command line: [-config] [file].
#pragma once

#include <string>
#include <vector>

namespace trelvo {

struct CommandLine {
  bool legal = true;         // false: "Illegal parameter", the program ends
  bool configMode = false;   // first argument exactly "-config"
  std::string fileName;      // empty when none was given
};

// args: the arguments after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace trelvo
