// SIGTERM, SIGINT and SIGHUP as a request to close: the handler only writes
// the signal's number into a pipe, and the window thread reads it through a
// socket notifier, so the close runs where windows may be touched. After the
// first such signal the default action is back: a second one ends the
// process at once, should the close hang.
#pragma once
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace shell {


class StopSignals final : public QObject {
public:
    // `onStop` runs on the window thread, once, with the signal's number.
    explicit StopSignals(std::function<void(int)> onStop, QObject* parent = nullptr);
    ~StopSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool Installed() const { return installed_; }

private:
    void Read();

    std::function<void(int)> onStop_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool fired_ = false;
};

}  // namespace shell
