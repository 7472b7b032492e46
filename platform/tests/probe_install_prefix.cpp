// Run by the install-prefix test: loads one copy of zymplatform, the only one
// in this process (the program does not link the library), and writes what
// that copy takes for the machine hive and the data folder.
//
//   probe_install_prefix LIBRARY OUTPUT
//
// OUTPUT gets three lines: the file the functions came from, the machine
// hive, the data folder. Exit code 0, or 1 when the copy cannot be loaded or
// lacks a function, 2 on a bad call.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY OUTPUT\n", argv[0]);
    return 2;
  }
  void* handle = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  using HivePath = std::string (*)(zym::registry::Hive);
  using AppData = std::string (*)();
  auto hivePath = reinterpret_cast<HivePath>(::dlsym(handle, "_ZN3zym8registry8hivePathB5cxx11ENS0_4HiveE"));
  auto appData = reinterpret_cast<AppData>(::dlsym(handle, "_ZN3zym2fs13appDataFolderB5cxx11Ev"));
  Dl_info info{};
  if (hivePath == nullptr || appData == nullptr || ::dladdr(reinterpret_cast<void*>(hivePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    std::fprintf(stderr, "%s lacks the functions\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << info.dli_fname << "\n" << hivePath(zym::registry::Hive::LocalMachine) << "\n" << appData() << "\n";
  out.close();
  const bool written = static_cast<bool>(out);
  ::dlclose(handle);
  return written ? 0 : 2;
}
