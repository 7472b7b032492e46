/*
 * Keeps the state behind the trace and progress windows and passes changes to optional views.
 * Views come from factories held in static storage, asked when a form is constructed or a progress
 * window opened, so a factory set later does not reach an existing one. Without a view the logic
 * runs on alone.
 */
#include "trace.h"

#include "platform/files.h"

namespace zym::vrcwire {
namespace {

std::function<std::unique_ptr<TDebugForm::View>(TDebugForm&)>& traceViewFactory() {
  static std::function<std::unique_ptr<TDebugForm::View>(TDebugForm&)> f;
  return f;
}
std::function<std::unique_ptr<ProgressWindow::View>(ProgressWindow&)>& progressViewFactory() {
  static std::function<std::unique_ptr<ProgressWindow::View>(ProgressWindow&)> f;
  return f;
}

}  // namespace

void TDebugForm::setViewFactory(std::function<std::unique_ptr<View>(TDebugForm&)> factory) {
  traceViewFactory() = std::move(factory);
}

TDebugForm::TDebugForm(bool showDebug) {
  if (auto& f = traceViewFactory()) view_ = f(*this);
  if (showDebug) {
    enabled_ = true;
    if (view_) view_->showWindow();
  }
}

TDebugForm::~TDebugForm() = default;

void TDebugForm::AddLine(std::string_view line) {
  if (!enabled()) return;
  std::string copy;
  {
    std::lock_guard lock(mutex_);
    if (memo_.size() > kTrimAbove) memo_.erase(0, kTrimCut);
    memo_.append(line).append("\n");
    // Copied under the lock but handed over after it is released, so a view may call text()
    // without a deadlock.
    if (view_) copy = memo_;
  }
  debug::output(line);
  if (view_) view_->textChanged(copy);
}

std::string TDebugForm::text() const {
  std::lock_guard lock(mutex_);
  return memo_;
}

void ProgressWindow::setViewFactory(std::function<std::unique_ptr<View>(ProgressWindow&)> factory) {
  progressViewFactory() = std::move(factory);
}

ProgressWindow::~ProgressWindow() { close(); }

void ProgressWindow::open(const std::string& title, int maximum) {
  if (open_) return;
  open_ = true;
  // Title and maximum must be set before the factory runs, because the view may read them while it
  // is constructed.
  title_ = title;
  maximum_ = maximum;
  position_ = 0;
  if (auto& f = progressViewFactory()) view_ = f(*this);
}

void ProgressWindow::step() {
  if (!open_) return;
  if (position_ < maximum_) ++position_;
  if (view_) view_->positionChanged(position_);
}

void ProgressWindow::close() {
  view_.reset();
  open_ = false;
}

}  // namespace zym::vrcwire
