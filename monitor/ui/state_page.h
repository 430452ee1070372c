// The monitor window's first page: what the controller reports, its sensors
// and valves a line each, the lamps of the end sensors, button and relay,
// and its durations, firmware and valve timings.
#pragma once
#include <QWidget>

#include <array>

#include "device/alarm_summary.h"
#include "device/state_model.h"

class QLabel;

namespace monitor {

class BalloonHint;
class IndicatorLamp;

class StatePage final : public QWidget {
    Q_OBJECT
public:
    explicit StatePage(QWidget* parent = nullptr);

    void ShowState(const device::StateView& v);
    // Every value back to its empty form.
    void Clear();
    // The sensor lines of `alarm`'s flooded and faulty sensors stand out.
    void ShowSensorLooks(const device::AlarmSummary& alarm);
    void AttachHints(BalloonHint& hints);

private:
    std::array<QLabel*, 4> LabelSens{};
    std::array<QLabel*, 2> LabelV{};
    std::array<IndicatorLamp*, 6> Shapes{};  // in the order of device::kIndicators
    QLabel* LabelAlarmSec = nullptr;
    QLabel* LabelCleaning = nullptr;
    QLabel* LabelVer = nullptr;
    QLabel* LabelCS = nullptr;
    QLabel* LabelOpenSec1 = nullptr;
    QLabel* LabelCloseSec1 = nullptr;
    QLabel* LabelOver1 = nullptr;
    QLabel* LabelOpenSec2 = nullptr;
    QLabel* LabelCloseSec2 = nullptr;
    QLabel* LabelOver2 = nullptr;
};

}  // namespace monitor
