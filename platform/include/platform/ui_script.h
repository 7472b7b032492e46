// The scripted back end for tests: answers come from queues, every box is
// recorded, and a box or dialog nobody expected fails the test (it is recorded
// as unexpected, answered with its default, and unexpected() tells).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace zym::ui {

struct RecordedBox {
  std::string caption;
  std::string text;
  Buttons buttons;
  Icon icon;
  Answer answer;
  bool expected;
  // The button the box offered as its default.
  Answer defaultButton;
};

class ScriptedBackend : public Backend {
 public:
  // Installs itself; uninstalls on destruction.
  ScriptedBackend();
  ~ScriptedBackend() override;

  // Next box gets this answer.
  void expectBox(Answer answer);
  // Next box must have this caption (and text, unless empty) and gets answer.
  void expectBox(std::string caption, std::string text, Answer answer);
  void expectPrompt(std::optional<std::string> answer);
  // Next dialog is handled by fn, which acts on the logic object and returns
  // the dialog's result.
  void expectDialog(std::function<int(DialogLogic&)> fn);

  const std::vector<RecordedBox>& boxes() const { return boxes_; }
  std::vector<std::string> dialogs() const { return dialogs_; }
  // Texts of boxes, dialogs and prompts that came with nothing queued, or did
  // not match; empty when all went as scripted.
  const std::vector<std::string>& unexpected() const { return unexpected_; }
  // Answers still queued (a test that expected more boxes than came).
  size_t pending() const;
  bool busy() const { return busy_; }
  int eventsProcessed() const { return events_; }

  Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons, Icon icon,
                    Answer defaultButton) override;
  std::optional<std::string> prompt(std::string_view caption, std::string_view label,
                                    std::string_view defaultText) override;
  int showDialog(DialogLogic& logic, const ViewRunner& view, int defaultResult) override;
  void processEvents() override { ++events_; }
  void setBusy(bool busy) override { busy_ = busy; }

 private:
  struct BoxScript {
    std::string caption;
    std::string text;
    bool match;
    Answer answer;
  };
  mutable std::mutex mutex_;
  std::deque<BoxScript> boxScript_;
  std::deque<std::optional<std::string>> promptScript_;
  std::deque<std::function<int(DialogLogic&)>> dialogScript_;
  std::vector<RecordedBox> boxes_;
  std::vector<std::string> dialogs_;
  std::vector<std::string> unexpected_;
  bool busy_ = false;
  int events_ = 0;
  Backend* previous_ = nullptr;
};

}  // namespace zym::ui
