// Where an installed copy of the toolset keeps its machine hive and its
// shared data: below its own prefix, as the install step writes them, so an
// installed program needs no variable to find them. The build tree keeps the
// system's folders (tests and the demo name their own with the variables).
#pragma once

#include <string>

namespace zym::install {

// The prefix of the running zymplatform.so when it is installed, i.e. lies
// as <prefix>/lib/zymplatform.so outside the build tree it was built in;
// "" otherwise (the build tree, or a folder that is no install's lib).
std::string prefix();

// The same for a given library path and build-tree library folder.
std::string prefixOf(const std::string& libraryPath, const std::string& buildLibFolder);

// Default machine hive and application-data folder for a prefix: the
// system's ("/etc/zym/machine.reg", "/var/lib") for "" and for "/usr", as the
// install writes them there, else "<prefix>/etc/zym/machine.reg" and
// "<prefix>/var/lib".
std::string machineHiveFor(const std::string& prefix);
std::string appDataFor(const std::string& prefix);

}  // namespace zym::install
