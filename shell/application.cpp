// The programs' entry.
#include "shell/application.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "shell/pictures.h"
#include "shell/qt_sync_dispatcher.h"
#include "shell/qt_translation.h"
#include "shell/qt_stop_signals.h"
#include "shell/widget_bounds.h"

namespace shell {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    std::exception_ptr error;
    try {
        const bool done = QApplication::notify(receiver, event);
        // The main window closed: the run ends, whatever other windows (the
        // debug window) are still open. Only a close the window accepted
        // counts: a window that stays in the tray merely hides.
        if (event->type() == QEvent::Close && receiver && receiver == mainWindow_.data() && event->isAccepted())
            QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
        return done;
    } catch (...) {
        error = std::current_exception();
    }
    // Only the first one is shown: the loop is ending, and a second box for
    // the same fault would only stand in the user's way.
    if (!failed_) {
        failed_ = true;
        ShowExceptionBox(ExceptionText(error));
        exit(1);  // every event loop running, modal ones included
    }
    return false;
}

QString ExceptionText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

void ShowExceptionBox(const QString& text) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), text);
}

int RunProgram(int& argc, char** argv, settings::Program program, const std::function<std::unique_ptr<QWidget>()>& createMainWindow) {
    Application app(argc, argv);
    if (program == settings::Program::Brenvolt) QApplication::setApplicationName(QStringLiteral("Brenvolt"));
    QGuiApplication::setDesktopFileName(program == settings::Program::Brenvolt ? QStringLiteral("brenvolt")
                                                                       : QStringLiteral("dunmeral"));
    QApplication::setWindowIcon(ProgramIcon(program));
    InstallQtTranslation(app);  // without the catalogue Qt's own texts stay English
    const std::unique_ptr<QtSyncDispatcher> dispatcher = InstallQtSyncDispatcher();
    InstallScreenMonitorSource();

    std::unique_ptr<QWidget> window;
    try {
        window = createMainWindow();
        window->show();
    } catch (...) {
        ShowExceptionBox(ExceptionText(std::current_exception()));
        return 1;
    }
    app.SetMainWindow(window.get());
    // A stop signal closes the main window as the user would (its close
    // sequence saves the settings and stops the worker), then ends the run
    // even where the window would stay.
    const StopSignals stops([&window](int) {
        if (window) {
            // Told first, so a window that would stay in the tray closes.
            window->setProperty(kEndingRun, true);
            window->close();
        }
        QCoreApplication::exit(0);
    });
    app.exec();
    // The main window goes first: it ends its worker thread, which may still
    // need the dispatcher for its last reports.
    window.reset();
    // A run that ended by an exception does not report success.
    return app.Failed() ? 1 : 0;
}

}  // namespace shell
