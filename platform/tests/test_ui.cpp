/*
 * Exercises message boxes, prompts, dialogs and posted functions without opening a window. With no
 * back end installed, calls return a default at once and box texts go to the debug sink; while a
 * ScriptedBackend lives, it answers them from queued expectations and records them for later
 * checks. Functions posted from any thread wait in a queue until the test's own thread drains it
 * through drainPosted or processMessages. The back end, the sink, the queue and the quit request
 * are shared between tests, so each test leaves them as it found them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/ui.h"
#include "platform/ui_script.h"
#include "platform/ui_testing.h"

namespace zym::ui {
namespace {

// Collects the debug output while alive.
struct DebugCapture {
  std::vector<std::string> lines;
  DebugCapture() {
    // The sink keeps a pointer to this object, so a capture must stay where it was built. Each
    // line is copied into a string, as a view need not outlive the call.
    debug::setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  // Clears the sink instead of restoring an earlier one, so captures cannot be nested.
  ~DebugCapture() { debug::setSink(nullptr); }
};

// The field selected takes the place of what a user would pick; a scripted handler fills it in and
// the test reads it afterwards.
struct PathFormLogic : DialogLogic {
  std::string dialogName() const override { return "TPathForm"; }
  std::string selected;
};

TEST(UiSeam, NoBackendTakesDefaultsAndWritesDebugOutput) {
  ASSERT_EQ(backend(), nullptr);
  // The default is the first button of each set, so AbortRetryIgnore gives Abort.
  const std::pair<Buttons, Answer> cases[] = {
      {Buttons::Ok, Answer::Ok},         {Buttons::OkCancel, Answer::Ok},
      {Buttons::YesNo, Answer::Yes},     {Buttons::YesNoCancel, Answer::Yes},
      {Buttons::RetryCancel, Answer::Retry}, {Buttons::AbortRetryIgnore, Answer::Abort},
  };
  for (auto [buttons, answer] : cases) {
    DebugCapture capture;
    EXPECT_EQ(defaultAnswer(buttons), answer);
    EXPECT_EQ(messageBox("File Error", "Cannot open a.s19", buttons, Icon::Error), answer);
    EXPECT_EQ(capture.lines, std::vector<std::string>{"File Error: Cannot open a.s19"});
  }
  EXPECT_TRUE(question("Delete path?", "Delete path Lab?"));
  // The result is that of a cancelled prompt; the initial text "Lab" is not taken as the answer.
  EXPECT_EQ(prompt("New path", "Name:", "Lab"), std::nullopt);
  PathFormLogic logic;
  bool viewRan = false;
  // The last argument is the result when no dialog can be shown, so 7 comes back and the view is
  // not run.
  EXPECT_EQ(showDialog(logic, [&](DialogLogic&) { viewRan = true; return 1; }, 7), 7);
  EXPECT_FALSE(viewRan);
  // Without a back end nothing pumps but the post queue still drains.
  int ran = 0;
  post([&] { ++ran; });
  processMessages();
  EXPECT_EQ(ran, 1);
}

TEST(UiSeam, ADefaultButtonIsTakenWhenTheButtonsOfferIt) {
  ASSERT_EQ(backend(), nullptr);
  struct Case {
    Buttons buttons;
    std::optional<Answer> given;
    Answer taken;
  };
  const Case cases[] = {
      {Buttons::YesNo, Answer::No, Answer::No},
      {Buttons::YesNo, std::nullopt, Answer::Yes},
      {Buttons::YesNoCancel, Answer::Cancel, Answer::Cancel},
      // A default the box does not offer falls back to its first button.
      {Buttons::YesNo, Answer::Ok, Answer::Yes},
      {Buttons::Ok, Answer::No, Answer::Ok},
  };
  for (const Case& c : cases) {
    DebugCapture capture;
    EXPECT_EQ(messageBox("Connect with version 1?", "Connect with version 1?", c.buttons, Icon::Question, c.given),
              c.taken);
  }
  ScriptedBackend ui;
  // Nothing is queued, so the box counts as unexpected and takes its given default No, where YesNo
  // alone would give Yes.
  EXPECT_EQ(messageBox("Connect?", "Connect?", Buttons::YesNo, Icon::Question, Answer::No), Answer::No);
  // A queued answer comes before the given default, so the same box now returns Yes and only the
  // first call stays unexpected.
  ui.expectBox(Answer::Yes);
  EXPECT_EQ(messageBox("Connect?", "Connect?", Buttons::YesNo, Icon::Question, Answer::No), Answer::Yes);
  ASSERT_EQ(ui.boxes().size(), 2u);
  EXPECT_EQ(ui.boxes()[0].defaultButton, Answer::No);
  EXPECT_FALSE(ui.boxes()[0].expected);
  EXPECT_EQ(ui.boxes()[1].defaultButton, Answer::No);
  EXPECT_EQ(ui.unexpected().size(), 1u);
}

TEST(UiScript, InstallsItselfAndRestoresThePrevious) {
  {
    ScriptedBackend outer;
    EXPECT_EQ(backend(), &outer);
    {
      // Back ends must be destroyed in the reverse order of their creation, which nested scopes
      // ensure.
      ScriptedBackend inner;
      EXPECT_EQ(backend(), &inner);
    }
    EXPECT_EQ(backend(), &outer);
  }
  EXPECT_EQ(backend(), nullptr);
}

TEST(UiScript, AnswersFromTheQueueAndRecordsEveryBox) {
  ScriptedBackend ui;
  // An expectation with only an answer fits any box, and an empty text, as in the next line, fits
  // any text under that caption.
  ui.expectBox(Answer::Cancel);
  ui.expectBox("Delete path?", "", Answer::No);
  ui.expectBox("Error", "Failed to open Dll, cannot continue!", Answer::Ok);
  ui.expectPrompt(std::string("Lab 2"));
  ui.expectPrompt(std::nullopt);
  // Boxes and prompts count together: 3 + 2 = 5.
  EXPECT_EQ(ui.pending(), 5u);

  EXPECT_EQ(messageBox("Warning", "Overwrite?", Buttons::OkCancel, Icon::Warning), Answer::Cancel);
  // question is a YesNo box with the Question icon that returns true for Yes, so the queued No
  // gives false.
  EXPECT_FALSE(question("Delete path?", "Delete path Lab?"));
  EXPECT_EQ(messageBox("Error", "Failed to open Dll, cannot continue!"), Answer::Ok);
  EXPECT_EQ(prompt("New path", "Name:", "Lab"), "Lab 2");
  EXPECT_EQ(prompt("New path", "Name:", "Lab"), std::nullopt);

  ASSERT_EQ(ui.boxes().size(), 3u);
  const RecordedBox& b = ui.boxes()[1];
  EXPECT_EQ(b.caption, "Delete path?");
  EXPECT_EQ(b.text, "Delete path Lab?");
  EXPECT_EQ(b.buttons, Buttons::YesNo);
  EXPECT_EQ(b.icon, Icon::Question);
  EXPECT_EQ(b.answer, Answer::No);
  EXPECT_TRUE(b.expected);
  EXPECT_EQ(ui.boxes()[0].icon, Icon::Warning);
  // Clean means that no call was unexpected and no expectation is left over.
  EXPECT_UI_CLEAN(ui);
}

TEST(UiScript, UnexpectedOrMismatchedCallsAreCaughtAndDefaulted) {
  struct Case {
    const char* name;
    void (*script)(ScriptedBackend&);
    Answer answer;
  };
  // In each row the script does not fit the YesNo box, so the answer falls back to Yes. The last
  // row fits by caption and text, but YesNo has no Retry button.
  const Case cases[] = {
      {"nothing queued", [](ScriptedBackend&) {}, Answer::Yes},
      {"other caption", [](ScriptedBackend& s) { s.expectBox("Error", "", Answer::No); }, Answer::Yes},
      {"other text", [](ScriptedBackend& s) { s.expectBox("Registry Error", "other", Answer::No); },
       Answer::Yes},
      {"answer not offered", [](ScriptedBackend& s) { s.expectBox(Answer::Retry); }, Answer::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend ui;
    c.script(ui);
    EXPECT_EQ(messageBox("Registry Error", "Cannot write key", Buttons::YesNo), c.answer);
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_FALSE(ui.boxes()[0].expected);
    ASSERT_EQ(ui.unexpected().size(), 1u);
    EXPECT_NE(ui.unexpected()[0].find("Cannot write key"), std::string::npos) << ui.unexpected()[0];
    EXPECT_FALSE(isUiClean(ui));
  }

  ScriptedBackend ui;
  PathFormLogic logic;
  EXPECT_EQ(prompt("New path", "Name:", "Lab"), std::nullopt);
  // The null view is not called: with no dialog expected, the fallback 3 is returned, yet the
  // dialog's name is still recorded.
  EXPECT_EQ(showDialog(logic, nullptr, 3), 3);
  EXPECT_EQ(ui.unexpected().size(), 2u);
  EXPECT_EQ(ui.dialogs(), std::vector<std::string>{"TPathForm"});

  ScriptedBackend unused;
  // An expectation that no call used up is enough to make the script unclean.
  unused.expectBox(Answer::Ok);
  EXPECT_FALSE(isUiClean(unused));
}

TEST(UiScript, DialogHandlerActsOnTheLogicObject) {
  ScriptedBackend ui;
  // The handler runs in place of the view and its return value becomes the dialog's result: 1 if
  // the question is answered Yes, otherwise 2.
  ui.expectDialog([](DialogLogic& l) {
    // A cast to a reference throws std::bad_cast if another dialog's logic arrives.
    auto& form = dynamic_cast<PathFormLogic&>(l);
    form.selected = "Lab";
    // A dialog's own boxes reach the same script.
    return question("Delete path?", "Delete path Old?") ? 1 : 2;
  });
  ui.expectBox("Delete path?", "Delete path Old?", Answer::Yes);
  PathFormLogic logic;
  bool viewRan = false;
  // The view would return 0, so a result of 1 can only come from the handler.
  EXPECT_EQ(showDialog(logic, [&](DialogLogic&) { viewRan = true; return 0; }), 1);
  EXPECT_FALSE(viewRan);
  EXPECT_EQ(logic.selected, "Lab");
  EXPECT_EQ(ui.dialogs(), std::vector<std::string>{"TPathForm"});
  EXPECT_UI_CLEAN(ui);
}

TEST(UiSeam, BusyCursorAndQuitRequestReachTheBackend) {
  ScriptedBackend ui;
  {
    BusyCursor busy;
    EXPECT_TRUE(ui.busy());
  }
  EXPECT_FALSE(ui.busy());

  EXPECT_FALSE(quitRequested());
  requestQuit();
  EXPECT_TRUE(quitRequested());
  // The request stays set until it is cleared, and a later test would still see it.
  clearQuitRequest();
  EXPECT_FALSE(quitRequested());
}

TEST(UiPost, ManyThreadsDrainInPostingOrderOnTheWindowThread) {
  constexpr int threads = 8, perThread = 2000;
  const auto windowThread = std::this_thread::get_id();
  // No lock is needed, since the posted functions touch seen only while this thread drains. Each
  // worker's own order is checked, not how the workers interleave.
  std::vector<std::vector<int>> seen(threads);
  bool allOnWindowThread = true;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i)
        post([&, t, i] {
          seen[t].push_back(i);
          allOnWindowThread = allOnWindowThread && std::this_thread::get_id() == windowThread;
        });
    });
  }
  // All posting must be over before the drain, or its count could fall short of 8 * 2000 = 16000.
  for (auto& w : workers) w.join();
  EXPECT_EQ(drainPosted(), threads * perThread);
  EXPECT_TRUE(allOnWindowThread);
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(perThread));
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  EXPECT_EQ(drainPosted(), 0);
}

TEST(UiPost, PostingFromAPostedFunctionRunsAtTheNextDrain) {
  int rounds = 0;
  // The lambda refers to the variable again by reference, so that variable must outlive the last
  // drain.
  std::function<void()> again = [&] {
    if (++rounds < 3) post(again);
  };
  post(again);
  // A drain runs only what was queued when it began, so a function that posts itself cannot keep
  // it busy forever. Three drains take rounds to 1, 2 and 3, and the fourth finds nothing.
  EXPECT_EQ(drainPosted(), 1);
  EXPECT_EQ(rounds, 1);
  EXPECT_EQ(drainPosted(), 1);
  EXPECT_EQ(drainPosted(), 1);
  EXPECT_EQ(rounds, 3);
  EXPECT_EQ(drainPosted(), 0);
}

TEST(UiPost, ProcessMessagesReentersFromAPostedFunction) {
  ScriptedBackend ui;
  std::vector<std::string> order;
  post([&] {
    order.push_back("a begin");
    processMessages();  // runs b and c here; must not deadlock on the queue
    order.push_back("a end");
  });
  post([&] { order.push_back("b"); });
  post([&] {
    order.push_back("c");
    post([&] { order.push_back("d"); });
  });
  processMessages();
  // The nested call runs b and c before a ends. The function d, posted by c during that call, is
  // left for the next processMessages, even though the outer call is still running.
  EXPECT_EQ(order, (std::vector<std::string>{"a begin", "b", "c", "a end"}));
  // The outer and the nested call each reach the back end once.
  EXPECT_EQ(ui.eventsProcessed(), 2);
  processMessages();
  EXPECT_EQ(order.back(), "d");
  EXPECT_UI_CLEAN(ui);
}

TEST(UiPost, WorkerBoxIsShownOnTheWindowThreadInPostingOrder) {
  ScriptedBackend ui;
  ui.expectBox("Error", "The file can't be open!", Answer::Ok);
  std::vector<std::string> order;
  // Both threads use done while they run, so it is atomic. The plain answer is read only after the
  // join, and order is touched only on this thread.
  std::atomic<bool> done{false};
  Answer answer = Answer::Cancel;
  std::thread worker([&] {
    post([&] { order.push_back("line before"); });
    // Blocks the worker until this thread has shown the box, so "final state" cannot be posted
    // before the answer is there.
    answer = messageBoxFromWorker("Error", "The file can't be open!", Buttons::Ok, Icon::Error);
    post([&] { order.push_back("final state"); });
    done = true;
  });
  // The box waits for this thread's pumping: without it the worker would
  // never finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    processMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // The worker may set done after the loop's last pumping, leaving "final state" in the queue, so
  // one more pass is needed.
  processMessages();
  EXPECT_TRUE(done);
  EXPECT_EQ(answer, Answer::Ok);
  EXPECT_EQ(order, (std::vector<std::string>{"line before", "final state"}));
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_UI_CLEAN(ui);
}

TEST(UiPost, WorkerBoxWithoutBackendIsAnsweredAtOnce) {
  ASSERT_EQ(backend(), nullptr);
  Answer answer = Answer::Cancel;
  std::thread worker([&] { answer = messageBoxFromWorker("Error", "x", Buttons::YesNo); });
  // Nobody pumps during this join, so it returns only because the box takes its first button, Yes,
  // without waiting for the window thread.
  worker.join();
  EXPECT_EQ(answer, Answer::Yes);
}

}  // namespace
}  // namespace zym::ui
