// The text-menu dialogue with the boot monitor of an X-family gateway that
// leads into its firmware-download mode, one host Run step per call.
#pragma once

#include <string>

#include "ser.h"

namespace zym::vrx {

inline constexpr char kMonitorMenu[] = "D - Download new firmware";
inline constexpr char kMonitorStartup[] = "Press ESC to alter startup options";
inline constexpr char kMonitorPrompt[] = "\\>";

// Carrier-board states these steps lead to.
constexpr int kStateAfterTransfer = 30;
constexpr int kStatePrompt = 15;
constexpr int kStepFailed = -1;

// State 10: waits for the monitor's menu (then sends the boot file) or for its
// start-up text or prompt (then asks for the prompt). Returns 30 after a
// transfer the monitor confirmed with its menu, 15, or -1.
int BootMonitorMenuStep(SerialLine& line, const std::string& bootFile);
// State 15: waits for the prompt, starts "fwdownload" and sends the boot file.
// Returns 30 or -1.
int BootMonitorPromptStep(SerialLine& line, const std::string& bootFile);

}  // namespace zym::vrx
