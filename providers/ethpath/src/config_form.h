// "Ethernet Configuration": chooses a remote server's path (found by the
// discovery broadcast or by querying a named host) and the link timings of
// one path object; can start the IP configuration program beside it.
// Logic here, the Qt view in config_form_view.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "zym/provider.h"

namespace zym::ethpath {

class TConfigForm : public ui::DialogLogic {
 public:
  static constexpr int mrOk = 1;
  static constexpr int mrCancel = 2;
  static constexpr int kTimerMs = 100;

  struct PathNode {
    std::string text;  // the path's name as reported
    uint32_t number = 0;
    int image = 1;     // 1 parallel, 2 serial
  };
  struct HostNode {
    std::string text;  // "<host name> [<address>]"
    uint32_t address = 0;
    std::vector<PathNode> paths;
  };
  // Selected node: host index, and path index or -1 for the host itself.
  struct Selection {
    int host = -1;
    int path = -1;
  };

  TConfigForm(EthPathConfig& block, int32_t typeMask) : block_(block), typeMask_(typeMask) {}
  ~TConfigForm() override { FormClose(); }
  std::string dialogName() const override { return "TConfigForm"; }

  // Controls.
  int ActivePage = 0;  // 0 "Remote Hosts", 1 "Advanced"
  std::vector<HostNode> PathView;
  Selection Selected;
  std::string SpecifyHost;
  std::string Delay, Latency, KeepAlive, PortNumber;
  bool ZicpVisible = false;
  bool TimerEnabled = false;

  // Handlers. FormShow returns false when the dialog must close at once
  // (accepted, with Result 2).
  bool FormShow();
  void FormClose();
  void RefreshPaths();
  void RefreshClick() { RefreshPaths(); }
  void PathViewKeyUp(int key);  // F5 refreshes
  void PathViewChange(Selection node);
  void AddHostClick();
  void TimerTimer();
  void DefaultButtonClick();
  void ZICPClick();
  // True when every check passed and the block was updated.
  bool OkButtonClick();

  int Result = 0;
  static constexpr int kKeyF5 = 0x74;

  const std::string& programFile() const { return programFile_; }
  bool programRunning() const { return program_.has_value(); }
  const std::optional<proc::Process>& program() const { return program_; }
  uint16_t port() const;
  // The UDP port the dialog's socket listens on (tests answer there).
  uint16_t localPort() const { return socket_.localPort(); }

 private:
  void QueryHost(uint32_t address, uint16_t port);
  void findProgram();
  int addHost(std::string text, uint32_t address);

  EthPathConfig& block_;
  int32_t typeMask_;
  net::UdpSocket socket_;
  std::string programFile_;
  std::optional<proc::Process> program_;
  uint32_t rememberedHost_ = 0;
  uint32_t rememberedPath_ = 0;
  bool shown_ = false;
};

ui::ViewRunner configFormView();

}  // namespace zym::ethpath
