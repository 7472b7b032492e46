// The trace window's logic (TDebugForm): an enabled flag, the memo text and
// its trimming. Lines reach it only on the caller's thread; workers post
// theirs (see Library::trace). Every line also goes to the debug output, so
// the trace is readable where no window can be shown.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zym::vrcwire {

class TDebugForm {
 public:
  // Trimming rule of the memo: above kTrimAbove characters the first
  // kTrimCut are dropped (the cut may fall inside a line).
  static constexpr size_t kTrimAbove = 31744;
  static constexpr size_t kTrimCut = 16384;

  // A view shows the memo; it is told of every change on the caller's thread.
  class View {
   public:
    virtual ~View() = default;
    virtual void textChanged(const std::string& text) = 0;
    virtual void showWindow() = 0;
  };

  explicit TDebugForm(bool showDebug);
  ~TDebugForm();

  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Appends one line when enabled (caller's thread).
  void AddLine(std::string_view line);
  // The window's close button: no further lines until the next Init.
  void FormClose() { enabled_ = false; }
  std::string text() const;

  // Builds the Qt view when an application object exists (set by the view
  // unit); null leaves the trace windowless.
  static void setViewFactory(std::function<std::unique_ptr<View>(TDebugForm&)> factory);

 private:
  std::atomic<bool> enabled_{false};
  mutable std::mutex mutex_;
  std::string memo_;
  std::unique_ptr<View> view_;
};

// The small progress window of transfers and downloads: logic only, its Qt
// view made when an application object exists. Caller's thread only.
class ProgressWindow {
 public:
  class View {
   public:
    virtual ~View() = default;
    virtual void positionChanged(int position) = 0;
  };

  ~ProgressWindow();
  // Opening while a window is open changes nothing.
  void open(const std::string& title, int maximum);
  void step();
  void close();
  bool isOpen() const { return open_; }
  const std::string& title() const { return title_; }
  int maximum() const { return maximum_; }
  int position() const { return position_; }

  static void setViewFactory(std::function<std::unique_ptr<View>(ProgressWindow&)> factory);

 private:
  bool open_ = false;
  std::string title_;
  int maximum_ = 0;
  int position_ = 0;
  std::unique_ptr<View> view_;
};

}  // namespace zym::vrcwire
