#include "command_line.h"

namespace trelvo {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  size_t i = 0;
  if (!args.empty() && args[0] == "-config") {
    cl.configMode = true;
    i = 1;
  }
  std::vector<std::string> files;
  for (; i < args.size(); ++i) {
    // Only the exact word is the option; "my-config.dat" is a file name.
    if (args[i] == "-config") {
      cl.legal = false;
      return cl;
    }
    files.push_back(args[i]);
  }
  if (files.size() > 1) {
    cl.legal = false;
    return cl;
  }
  if (!files.empty()) {
    std::string name = files.front();
    // A name handed on still wrapped in its quotes loses them.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    cl.fileName = name;
  }
  return cl;
}

}  // namespace trelvo
