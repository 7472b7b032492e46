// For a run that nobody watches (offscreen, an unattended screenshot, a
// headless demo): boxes take their default answer and are written to stderr
// instead of waiting for a click, and each new status text goes to stdout, so
// a run without a window still reports its transfer. A warning or error box
// is marked so ("trelvo: warning: [Caption] text"): that is how a script
// tells a failed download from a good one.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main_form.h"
#include "platform/ui.h"

namespace trelvo {

class UnattendedBackend : public zym::ui::Backend {
 public:
  // inner: the back end that still pumps events and shows the busy cursor
  // (none without a window).
  explicit UnattendedBackend(zym::ui::Backend* inner = nullptr) : inner_(inner) {}
  zym::ui::Answer messageBox(std::string_view caption, std::string_view text, zym::ui::Buttons, zym::ui::Icon icon,
                             zym::ui::Answer defaultButton) override {
    const char* kind = icon == zym::ui::Icon::Error ? "error: " : icon == zym::ui::Icon::Warning ? "warning: " : "";
    std::fprintf(stderr, "trelvo: %s[%.*s] %.*s\n", kind, static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return defaultButton;
  }
  std::optional<std::string> prompt(std::string_view, std::string_view, std::string_view) override {
    return std::nullopt;
  }
  int showDialog(zym::ui::DialogLogic&, const zym::ui::ViewRunner&, int defaultResult) override {
    return defaultResult;
  }
  void processEvents() override {
    if (inner_) inner_->processEvents();
  }
  void setBusy(bool busy) override {
    if (inner_) inner_->setBusy(busy);
  }
  void wake() override {
    if (inner_) inner_->wake();
  }
  void quit() override {
    if (inner_) inner_->quit();
  }

 private:
  zym::ui::Backend* inner_;
};

// Writes each new status text of the form to stdout as "trelvo status: ...";
// also calls then() on every change.
inline void printStatusChanges(MainForm& form, std::function<void()> then = {}) {
  form.setOnChanged([&form, then = std::move(then), last = std::string()]() mutable {
    if (then) then();
    const std::string& status = form.state().statusText;
    if (!status.empty() && status != last) {
      std::printf("trelvo status: %s\n", status.c_str());
      std::fflush(stdout);
    }
    last = status;
  });
}

}  // namespace trelvo
