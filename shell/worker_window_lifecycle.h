// The start and close sequence a window with a worker thread goes through:
// settings opened, the thread created and started, bounds and skin restored
// on show, and on close everything saved before the thread is stopped.
#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "settings/program_settings.h"
#include "transport/link_thread.h"

namespace shell {

class SkinManager;
class WidgetBounds;

class WorkerWindowLifecycle {
public:
    // A new thread on the window's current connection parameters, not yet
    // started. The sequence sets its local interface and starts it.
    using ThreadFactory = std::function<std::unique_ptr<transport::LinkThread>()>;
    // Starts a made thread; false when the system refused. Thread::Start
    // unless a test stands in for the system.
    using ThreadStart = std::function<bool(transport::LinkThread&)>;

    // `skins` outlives the sequence; the bounds become a child of `window`.
    WorkerWindowLifecycle(QWidget* window, settings::Program program, SkinManager& skins, ThreadFactory makeThread,
                          ThreadStart startThread = {});
    // Stops a thread still running, as End does.
    ~WorkerWindowLifecycle();
    WorkerWindowLifecycle(const WorkerWindowLifecycle&) = delete;
    WorkerWindowLifecycle& operator=(const WorkerWindowLifecycle&) = delete;

    // Creation: the settings store opened, then the window's own settings
    // read by `loadWindowSettings`, the skin's settings and the local
    // interface, and the thread started.
    void Create(const std::function<void()>& loadWindowSettings);
    // A real show (not a return from the taskbar): stored bounds, skin options.
    void Show();
    // The close: from here on the window is closing; the window's own
    // settings written by `saveWindowSettings`, the bounds and the skin, the
    // settings file closed, and last the thread stopped.
    void Close(const std::function<void()>& saveWindowSettings = {});
    // The window goes without a close: closing, and the thread stopped while
    // every control is still there for the reports it serves.
    void End();

    // Replaces the thread with a new one; false, and no thread, when the
    // system refused to start one.
    bool StartThread();
    // The wait serves the thread's synchronised calls, so a report in flight
    // cannot block the stop.
    void StopThread();

    bool Closing() const { return closing_; }
    transport::LinkThread* Thread() const { return thread_.get(); }
    template <class T>
    T* ThreadAs() const {
        return static_cast<T*>(thread_.get());
    }
    WidgetBounds* Bounds() const { return bounds_; }

private:
    settings::Program program_;
    SkinManager& skins_;
    ThreadFactory makeThread_;
    ThreadStart startThread_;
    WidgetBounds* bounds_;  // a child object of the window
    std::unique_ptr<transport::LinkThread> thread_;
    std::string localInterface_ = "0.0.0.0";
    bool closing_ = false;
};

}  // namespace shell
