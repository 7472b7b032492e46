// Scripted back end: tests queue the answers they expect, and anything that
// was not queued is answered with its default and noted as unexpected.
#include "platform/ui_script.h"

#include <utility>

namespace zym::ui {
namespace {

std::string quoted(std::string_view caption, std::string_view text) {
  std::string s = "\"";
  s.append(caption).append("\": \"").append(text).append("\"");
  return s;
}

}  // namespace

// Remembers the back end it replaces, so scripted ones can be nested if they are destroyed in
// reverse order.
ScriptedBackend::ScriptedBackend() : previous_(backend()) { installBackend(this); }

// Restores the former back end only while this one is still installed; a back end installed later
// is left in place.
ScriptedBackend::~ScriptedBackend() {
  if (backend() == this) installBackend(previous_);
}

void ScriptedBackend::expectBox(Answer answer) {
  std::lock_guard lock(mutex_);
  // match is false, so this entry answers the next box whatever its caption and text.
  boxScript_.push_back(BoxScript{{}, {}, false, answer});
}

void ScriptedBackend::expectBox(std::string caption, std::string text, Answer answer) {
  std::lock_guard lock(mutex_);
  // match is true: the caption must be equal, and so must the text unless it is empty, in which
  // case the caption alone decides.
  boxScript_.push_back(BoxScript{std::move(caption), std::move(text), true, answer});
}

void ScriptedBackend::expectPrompt(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  promptScript_.push_back(std::move(answer));
}

void ScriptedBackend::expectDialog(std::function<int(DialogLogic&)> fn) {
  std::lock_guard lock(mutex_);
  dialogScript_.push_back(std::move(fn));
}

// Counts answers not yet used; above 0 at the end of a test means that something expected was
// never shown.
size_t ScriptedBackend::pending() const {
  std::lock_guard lock(mutex_);
  return boxScript_.size() + promptScript_.size() + dialogScript_.size();
}

Answer ScriptedBackend::messageBox(std::string_view caption, std::string_view text, Buttons buttons,
                                   Icon icon, Answer defaultButton) {
  std::lock_guard lock(mutex_);
  // Starts out as unexpected and answered with the default button; only a fitting script entry
  // changes that.
  RecordedBox box{std::string(caption), std::string(text), buttons, icon, defaultButton, false, defaultButton};
  if (boxScript_.empty()) {
    unexpected_.push_back("box " + quoted(caption, text) + " with no answer queued");
  } else {
    // The entry is used up even when it does not fit, so one wrong box does not hold back the
    // answers queued for later ones.
    BoxScript script = std::move(boxScript_.front());
    boxScript_.pop_front();
    if (script.match && (caption != script.caption || (!script.text.empty() && text != script.text))) {
      unexpected_.push_back("box " + quoted(caption, text) + " where " + quoted(script.caption, script.text) +
                            " was expected");
    } else if (!offersAnswer(buttons, script.answer)) {
      unexpected_.push_back("box " + quoted(caption, text) + " does not offer the queued answer");
    } else {
      box.answer = script.answer;
      box.expected = true;
    }
  }
  boxes_.push_back(box);
  return box.answer;
}

std::optional<std::string> ScriptedBackend::prompt(std::string_view caption, std::string_view label,
                                                   std::string_view /*defaultText*/) {
  std::lock_guard lock(mutex_);
  // A queued nullopt also returns nullopt, as a cancelled prompt, but is not noted as unexpected.
  if (promptScript_.empty()) {
    unexpected_.push_back("prompt " + quoted(caption, label) + " with no answer queued");
    return std::nullopt;
  }
  std::optional<std::string> answer = std::move(promptScript_.front());
  promptScript_.pop_front();
  return answer;
}

int ScriptedBackend::showDialog(DialogLogic& logic, const ViewRunner& /*view*/, int defaultResult) {
  std::function<int(DialogLogic&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the script is checked, so dialogs without a handler are listed too.
    dialogs_.push_back(logic.dialogName());
    if (dialogScript_.empty()) {
      unexpected_.push_back("dialog \"" + logic.dialogName() + "\" with no handler queued");
      return defaultResult;
    }
    handler = std::move(dialogScript_.front());
    dialogScript_.pop_front();
  }
  // Unlocked: the handler acts on the dialog, which may show boxes of its own.
  return handler(logic);
}

}  // namespace zym::ui
