// The list of simulated peers that zymsim can start by name. Each peer
// registers itself with a static PeerRegistrar in its own source file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zym::sim {

struct PeerInfo {
  std::string name;   // "remote-server", "zicp-modules", ...
  std::string usage;  // one line: arguments and what it does
  // Runs the peer until stopRequested() turns true; returns the exit code.
  std::function<int(const std::vector<std::string>& args)> run;
};

void registerPeer(PeerInfo info);
const std::vector<PeerInfo>& peers();
const PeerInfo* findPeer(const std::string& name);

// A peer's numeric argument: a whole decimal number from min to max. Anything
// else gives nullopt and "<what> must be a whole number from <min> to <max>"
// in *error, so that zymsim refuses it (exit status 2) instead of guessing.
std::optional<unsigned long> numberArgument(const std::string& text, unsigned long min, unsigned long max,
                                            const std::string& what, std::string* error);

// Prints "<comName> is mapped in the machine hive <file>" on standard
// output: a peer started without ZYM_REGISTRY_MACHINE may write (and create)
// the system-wide hive, and says so.
void printMappedHive(const std::string& comName);

// Set by SIGINT/SIGTERM in zymsim; peers poll it.
bool stopRequested();
void requestStop();

struct PeerRegistrar {
  explicit PeerRegistrar(PeerInfo info) { registerPeer(std::move(info)); }
};

}  // namespace zym::sim
