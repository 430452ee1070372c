// The updater window's device panel: the record of the firmware the boot
// loader reports, and the two actions on it (write an update, start the
// application).
#pragma once
#include <QFrame>
#include <QString>

#include "protocol/device_record.h"

class QLabel;
class QPushButton;

namespace updater {


class DevicePanel final : public QFrame {
    Q_OBJECT
public:
    explicit DevicePanel(QWidget* parent = nullptr);

    // The record's fields in their labels.
    void ShowRecord(const protocol::DeviceRecord& info);
    // Every field empty.
    void Clear();
    // No record, and in the version's place why there is none.
    void ShowWithoutRecord(const QString& reason);
    // Both actions need a boot loader that answers.
    void SetActionsEnabled(bool enabled);

signals:
    void UpdateClicked();
    void StartClicked();

private:
    QLabel* labelDevice_ = nullptr;
    QLabel* labelVer_ = nullptr;
    QLabel* labelCpu_ = nullptr;
    QLabel* labelHwId_ = nullptr;
    QLabel* labelSize_ = nullptr;
    QLabel* labelCorrCode_ = nullptr;
    QPushButton* buttonUpdatePO_ = nullptr;
    QPushButton* buttonStart_ = nullptr;
};

}  // namespace updater
