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
    std::array<QLabel*, 4> labelSens_{};
    std::array<QLabel*, 2> labelV_{};
    std::array<IndicatorLamp*, 6> shapes_{};  // in the order of device::kIndicators
    QLabel* labelAlarmSec_ = nullptr;
    QLabel* labelCleaning_ = nullptr;
    QLabel* labelVer_ = nullptr;
    QLabel* labelCS_ = nullptr;
    QLabel* labelOpenSec1_ = nullptr;
    QLabel* labelCloseSec1_ = nullptr;
    QLabel* labelOver1_ = nullptr;
    QLabel* labelOpenSec2_ = nullptr;
    QLabel* labelCloseSec2_ = nullptr;
    QLabel* labelOver2_ = nullptr;
};

}  // namespace monitor
