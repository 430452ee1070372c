// Drives a modal dialog from inside its own event loop: once a modal window
// is up, `act` runs on it. Should the dialog never come up, or stay up after
// `act`, the driver closes whatever is modal after a generous time, so a
// broken dialog fails its test instead of hanging it.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testsupport {

class ModalDriver {
public:
    static constexpr int kGiveUpMs = 10000;

    explicit ModalDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) {
        clock_.start();
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(5);
    }

    bool acted() const { return acted_; }
    bool gaveUp() const { return gaveUp_; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!acted_ && modal && modal->isVisible()) {
            acted_ = true;
            act_(modal);
            return;
        }
        if (clock_.elapsed() > kGiveUpMs) {
            gaveUp_ = true;
            poll_.stop();
            if (modal) modal->close();
        }
    }

    std::function<void(QWidget*)> act_;
    QTimer poll_;
    QElapsedTimer clock_;
    bool acted_ = false;
    bool gaveUp_ = false;
};

}  // namespace testsupport
