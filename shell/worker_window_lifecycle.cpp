// The start and close sequence of a window with a worker thread.
#include "shell/worker_window_lifecycle.h"

#include "settings/form_pos.h"
#include "settings/ini_store.h"
#include "shell/skin_manager.h"
#include "shell/widget_bounds.h"

namespace shell {

// With no startThread given, the default calls the thread's own Start. bounds_ gets `window` as
// its Qt parent, so the window deletes it.
WorkerWindowLifecycle::WorkerWindowLifecycle(QWidget* window, settings::Program program, SkinManager& skins,
                                             ThreadFactory makeThread, ThreadStart startThread)
    : program_(program),
      skins_(skins),
      makeThread_(std::move(makeThread)),
      startThread_(startThread ? std::move(startThread) : [](transport::LinkThread& t) { return t.Start(); }),
      bounds_(new WidgetBounds(window)) {}

WorkerWindowLifecycle::~WorkerWindowLifecycle() { End(); }

// The order matters: the store must be open before the window's and skin's settings are read. The
// local interface must be read before StartThread, which copies it onto the new thread.
void WorkerWindowLifecycle::Create(const std::function<void()>& loadWindowSettings) {
    settings::OpenProgramSettings(program_);
    if (loadWindowSettings) loadWindowSettings();
    LoadSkinSettings(skins_);
    localInterface_ = settings::ReadLocalNetInterface();
    StartThread();
}

void WorkerWindowLifecycle::Show() {
    settings::LoadFormPos(bounds_);
    ApplySkinOptions(skins_);
}

// closing_ is set before anything is saved. The thread is stopped only after the settings file is
// closed.
void WorkerWindowLifecycle::Close(const std::function<void()>& saveWindowSettings) {
    closing_ = true;
    if (saveWindowSettings) saveWindowSettings();
    settings::SaveFormPos(bounds_);
    SaveSkinSettings(skins_);
    settings::CloseIniFile();
    StopThread();
}

void WorkerWindowLifecycle::End() {
    closing_ = true;
    StopThread();
}

// Stopping first keeps at most one thread. If the factory returns null or the start is refused,
// thread_ stays empty and the result is false.
bool WorkerWindowLifecycle::StartThread() {
    StopThread();
    std::unique_ptr<transport::LinkThread> thread = makeThread_();
    if (!thread) return false;
    thread->localInterface = localInterface_;
    // A thread the system refused shows no status change: the window keeps none.
    if (!startThread_(*thread)) return false;
    thread_ = std::move(thread);
    return true;
}

// Does nothing without a thread, so Close, End and the destructor can each call it in turn.
void WorkerWindowLifecycle::StopThread() {
    if (!thread_) return;
    thread_->TerminateAndWait();
    thread_.reset();
}

}  // namespace shell
