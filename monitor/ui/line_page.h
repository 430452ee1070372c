// The monitor window's line page: one row per controller of the RS-485 line
// (address, serial number, firmware, a ball in the alarm's colours, the
// alarm's text, the time of its last reply), the scan of the line with its
// progress and cancel, and a double click that shows a controller on the
// other pages.
#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "monitor/line_row.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace monitor {


class LinePage final : public QWidget {
    Q_OBJECT
public:
    enum Column { kAddress, kSerial, kVersion, kBall, kAlarm, kLastReply, kColumnCount };

    explicit LinePage(QWidget* parent = nullptr);

    // The controllers in the line's order, `shown` marked; rows of the
    // addresses that stay keep what they show.
    void SetLine(const std::vector<std::uint8_t>& line, std::uint8_t shown);
    void SetShown(std::uint8_t shown);
    // A poll's report; `at` is when it came ("14:03:27"), shown when it
    // answered.
    void ShowUnit(const monitor::LineUnitReport& unit, const QString& at);
    // Every row back to "nothing known" (the link went).
    void ClearUnits();

    // The scan: the address asked now of `first`..`last`, and its end with
    // what it says.
    void ShowScanProgress(int address, int first, int last);
    void ShowScanEnd(const QString& text);
    bool ScanShown() const;

    // For the window's tests.
    int RowOf(std::uint8_t address) const;
    QColor BallColour(std::uint8_t address) const;
    QString CellText(std::uint8_t address, Column column) const;
    QTableWidget* Table() const { return table_; }

    // The ball's colour for a look: the banner's red and amber, the state
    // page's green, grey while nothing is known.
    static QColor LookColour(monitor::RowLook look);

signals:
    void ScanRequested();
    void ScanCancelled();
    // A double click on a controller's row.
    void UnitActivated(std::uint8_t address);

private:
    void MarkShown();

    QTableWidget* table_;
    QPushButton* scan_;
    QPushButton* cancel_;
    QProgressBar* progress_;
    QLabel* scanText_;
    std::vector<std::uint8_t> line_;
    std::uint8_t shown_ = 0;
};

}  // namespace monitor
