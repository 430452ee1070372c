// The programs' entry: the application object with Qt's Russian texts, the
// Qt binding of synchronised calls and the screens as the desktop, one main
// window, and an exception that escapes the event loop shown in a message
// box before the program ends.
#pragma once
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include "settings/program_settings.h"

namespace shell {

// The application object. Qt cannot carry an exception through its event
// loop, so one thrown by an event handler is caught where the event is
// delivered, shown, and ends the event loop.
class Application final : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // True once an exception has ended the event loop.
    bool Failed() const { return failed_; }

    // The run ends when this window is closed, whatever other windows are
    // open; hidden (kept in the tray) it runs on.
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }

private:
    bool failed_ = false;
    QPointer<QWidget> mainWindow_;
};

// What the exception box says: the exception's own message, or nothing for an
// exception that is not a std::exception.
QString ExceptionText(const std::exception_ptr& error);

// The message box of an escaped exception, captioned with the program's name.
void ShowExceptionBox(const QString& text);

// Set on the main window when a stop signal ends the run: its close is then
// no close box's, and nothing keeps the window open.
inline constexpr char kEndingRun[] = "endingRun";

// Runs a program: sets up the application for `program` (the monitor also
// takes "Brenvolt" as its title), creates the main window, shows it and runs
// the event loop until it closes, or until SIGTERM, SIGINT or SIGHUP has
// closed it. Returns the process's exit code: 0, or 1
// when an exception ended the run.
int RunProgram(int& argc, char** argv, settings::Program program, const std::function<std::unique_ptr<QWidget>()>& createMainWindow);

}  // namespace shell
