// The seam between code that needs the engineer and whatever shows windows.
//
// Libraries and plug-ins call these functions; the window programs install the
// Qt back end at start (library zymqtui), tests install the scripted one
// (ui_script.h). With none installed a box goes to the debug output and takes
// its default answer, a dialog returns its default result.
//
// Pumping re-enters: never hold a mutex across processMessages(), a message box
// or a dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zym::ui {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// The answer a box takes when nobody can answer it (first button).
Answer defaultAnswer(Buttons buttons);

Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons = Buttons::Ok,
                  Icon icon = Icon::None);
// Yes/no question; true for yes.
bool question(std::string_view caption, std::string_view text);
// Text prompt with a default; nullopt when cancelled.
std::optional<std::string> prompt(std::string_view caption, std::string_view label,
                                  std::string_view defaultText);

// A dialog's logic object: state and handlers, no widgets. Tests act on it.
class DialogLogic {
 public:
  virtual ~DialogLogic() = default;
  // A stable name tests use to tell dialogs apart ("TPathForm").
  virtual std::string dialogName() const = 0;
};

// Builds the Qt view for the logic, runs it modally and returns its result.
// Lives in the deliverable that owns the dialog.
using ViewRunner = std::function<int(DialogLogic&)>;

// Runs a modal dialog: the Qt back end calls view, the scripted one the test's
// handler, none returns defaultResult.
int showDialog(DialogLogic& logic, const ViewRunner& view, int defaultResult = 0);

// Handles pending window events and drains the post queue.
void processMessages();

// Busy cursor while alive.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};
void setBusy(bool busy);

// A plug-in asks the host to end; the host's loop sees quitRequested().
void requestQuit();
bool quitRequested();
void clearQuitRequest();

// Thread-safe: fn runs later on the window thread (the event loop or the next
// processMessages()). Worker threads reach the window thread only this way.
void post(std::function<void()> fn);
// Runs what was posted so far; returns how many ran. Window thread only.
int drainPosted();

// For worker threads: posts the box to the window thread and waits for its
// answer there, so the box keeps its place among the worker's other posted
// work (a Qt box cannot be shown from a worker). With no back end installed
// the box is answered at once, as messageBox() does. Never call it on the
// window thread: the wait would hold up the queue it needs.
Answer messageBoxFromWorker(std::string_view caption, std::string_view text, Buttons buttons = Buttons::Ok,
                            Icon icon = Icon::None);

// What a back end provides.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Answer messageBox(std::string_view caption, std::string_view text, Buttons buttons, Icon icon) = 0;
  virtual std::optional<std::string> prompt(std::string_view caption, std::string_view label,
                                            std::string_view defaultText) = 0;
  virtual int showDialog(DialogLogic& logic, const ViewRunner& view, int defaultResult) = 0;
  // Pending window events (the post queue is drained by the seam itself).
  virtual void processEvents() = 0;
  virtual void setBusy(bool busy) = 0;
  // Called from any thread after post(); wakes the event loop.
  virtual void wake() {}
  virtual void quit() {}
};

// Installs b (nullptr: none). The caller keeps ownership.
void installBackend(Backend* b);
Backend* backend();

}  // namespace zym::ui
