// The monitor's main window and the line: the line page's rows from the poll
// thread's reports, the alarm, notices and journal of every controller of the
// line, a double click that shows another controller, and the scan.
#include <QDateTime>
#include <QTabWidget>

#include <algorithm>

#include "device/line_alarm.h"
#include "journal/journal_event.h"
#include "journal/journal_recorder.h"
#include "monitor/ui/alarm_presenter.h"
#include "monitor/ui/line_page.h"
#include "monitor/ui/monitor_window.h"
#include "monitor/ui/state_page.h"
#include "platform/tick.h"
#include "settings/ini_store.h"
#include "settings/program_settings.h"
#include "shell/status_panel.h"

namespace monitor {

namespace {

// The journal's kind for a notice about another controller of the line.
const char* JournalKind(monitor::Notice::Kind kind) {
    switch (kind) {
        case monitor::Notice::Kind::kAlarmStarted: return journal::kind::kLeakBegin;
        case monitor::Notice::Kind::kAlarmCleared: return journal::kind::kLeakEnd;
        case monitor::Notice::Kind::kLost: return journal::kind::kLost;
        case monitor::Notice::Kind::kBack: return journal::kind::kConnected;
        case monitor::Notice::Kind::kSensorFault: return journal::kind::kFaultBegin;
    }
    return journal::kind::kLost;
}

}  // namespace

std::string MonitorWindow::UnitName(std::uint8_t address) const {
    const auto seen = units_.find(address);
    return device::UnitName(address, seen == units_.end() ? 0 : seen->second.serial);
}

device::AlarmSummary MonitorWindow::LineAlarmNow() const {
    std::vector<device::UnitAlarm> alarms;
    for (const std::uint8_t a : line) {
        const auto seen = units_.find(a);
        const device::AlarmSummary& alarm =
            a == slaveAdr ? shownAlarm_ : (seen == units_.end() ? device::AlarmSummary{} : seen->second.alarm);
        alarms.push_back({UnitName(a), alarm});
    }
    return device::LineAlarm(alarms);
}

void MonitorWindow::RefreshLineAlarm() {
    if (presenter_->ShowAlarm(LineShown() ? LineAlarmNow() : shownAlarm_)) AskAttention();
}

void MonitorWindow::TellUnitNotices(std::uint8_t address, const monitor::NoticeEvent& event) {
    if (LineShown())
        presenter_->TellUnitNotices(address, UnitName(address), event);
    else if (address == slaveAdr)
        TellNotices(event);
}

void MonitorWindow::RecordUnitNotice(std::uint8_t address, const monitor::Notice& n) {
    if (address == slaveAdr || !journal_) return;
    const auto seen = units_.find(address);
    journal_->RecordFor(seen == units_.end() ? 0 : seen->second.serial, address, JournalKind(n.kind),
                        n.summary + (n.body.empty() ? "" : ". " + n.body));
}

void MonitorWindow::ShowLineUnit(const monitor::LineUnitReport& unit) {
    if (Closing()) return;
    linePage_->ShowUnit(unit, QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    UnitSeen& seen = units_[unit.address];
    if (unit.setupKnown) seen.serial = unit.Serial();
    // The shown controller's alarm and notices come with ShowState.
    if (unit.address == slaveAdr) return;
    const device::AlarmSummary alarm =
        unit.online ? device::SummariseAlarm(device::StateBlock(unit.state)) : seen.alarm;
    // A lost controller's alarm stays as last read: it is over only when a
    // read says so.
    if (alarm != seen.alarm) {
        seen.alarm = alarm;
        RefreshLineAlarm();
    }
    if (unit.online)
        TellUnitNotices(unit.address, {monitor::NoticeEvent::Kind::kState, platform::TickCount(), alarm});
    else if (unit.lost)
        TellUnitNotices(unit.address, {monitor::NoticeEvent::Kind::kLost, platform::TickCount(), {}});
}

void MonitorWindow::ShowLineAddress(std::uint8_t address) {
    if (Closing()) return;
    pageControl1_->setCurrentWidget(state_);
    if (address == slaveAdr) return;
    slaveAdr = address;
    settings::WriteSlave(slaveAdr);
    if (settings::IniFile) settings::IniFile->Save();
    ShowSlave();
    linePage_->SetShown(slaveAdr);
    // The pages wait for the new controller's reads; the alarm of the line
    // keeps what the others said.
    const auto seen = units_.find(address);
    shownAlarm_ = seen == units_.end() ? device::AlarmSummary{} : seen->second.alarm;
    ClearState();
    if (journal_) journal_->SetAddress(slaveAdr);
    if (Poll()) Poll()->ShowAddress(slaveAdr);
}

void MonitorWindow::ScanLineClick() {
    if (!Poll() || Poll()->GetStatus() == transport::LinkStatus::kOpenError || Poll()->GetStatus() == transport::LinkStatus::kNotUsed) {
        linePage_->ShowScanEnd(QStringLiteral("Нет связи с линией: поиск невозможен"));
        return;
    }
    Poll()->StartScan(scanFirst_, scanLast_);
    linePage_->ShowScanProgress(scanFirst_, scanFirst_, scanLast_);
}

void MonitorWindow::CancelScanClick() {
    if (Poll()) Poll()->CancelScan();
}

void MonitorWindow::ShowScanProgress(int address) {
    if (Closing()) return;
    linePage_->ShowScanProgress(address, scanFirst_, scanLast_);
}

void MonitorWindow::ShowScanEnd(bool cancelled, const std::vector<device::ScanFound>& found) {
    if (Closing()) return;
    if (cancelled) {
        linePage_->ShowScanEnd(QStringLiteral("Поиск прерван, список устройств не изменён"));
        return;
    }
    if (found.empty()) {
        linePage_->ShowScanEnd(QStringLiteral("Устройства не найдены, список не изменён"));
        return;
    }
    std::vector<std::uint8_t> addresses;
    for (const device::ScanFound& f : found) {
        addresses.push_back(f.address);
        if (f.setupRead) units_[f.address].serial = f.Serial();
    }
    // The controller shown stays on the line even when it did not answer.
    line = addresses;
    if (std::find(line.begin(), line.end(), slaveAdr) == line.end()) line.insert(line.begin(), slaveAdr);
    settings::WriteSlaves(addresses);
    if (settings::IniFile) settings::IniFile->Save();
    linePage_->SetLine(line, slaveAdr);
    if (Poll()) Poll()->SetLine(line);
    RefreshLineAlarm();
    linePage_->ShowScanEnd(QStringLiteral("Найдено устройств: %1").arg(found.size()));
}

}  // namespace monitor
