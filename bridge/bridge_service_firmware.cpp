// The bridge service's firmware side: the folder's packages offered through
// each controller's update entity, and the install command carried out on
// the controller's line as a job that has the line to itself.
#include <algorithm>

#include "bridge/bridge_service.h"
#include "bridge/discovery.h"
#include "platform/tick.h"

namespace bridge {

namespace {

// The text is built from the serial of the controller being written, and the same string goes to
// the log and to the line-busy diagnostic of every other controller on that line.
std::string BusyText(std::uint32_t serial) { return "line busy: firmware update of " + std::to_string(serial); }

}  // namespace

// Set under mutex_, the lock InstallProgress and InstallDone also take. Install copies installer_
// into each queued job, so replacing it here leaves a job that was already queued with the
// installer it started with.
void BridgeService::SetFirmwareInstaller(FirmwareInstaller i) {
    std::lock_guard<std::mutex> lock(mutex_);
    installer_ = std::move(i);
}

// Reads the folder and logs only changes: a new or cleared folder error, and newly skipped files.
// The firmware entity of announced controllers is republished only when the package list changed.
// With no folder configured, the first call logs that updates are off and every later call returns
// quietly.
void BridgeService::RescanFirmware() {
    if (config_.firmwareFolder.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // firmwareRead_ is false only before the first call, so this line is logged once per run.
        if (!firmwareRead_) log_(kLogInfo, "[Firmware] Folder пуст: обновление ПО из Home Assistant выключено");
        firmwareRead_ = true;
        return;
    }
    // The scan runs under folderMutex_ and not mutex_, so the disk read never holds the service
    // lock; folderReadAt_ records the tick of this read.
    FirmwareScan scan;
    {
        std::lock_guard<std::mutex> lock(folderMutex_);
        scan = folder_.Scan();
        folderReadAt_ = platform::TickCount();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // folderProblemSaid_ is the last error logged. The same error again stays quiet. An error that
    // clears logs the recovery only after a first read, so a folder readable from the start logs
    // nothing here.
    if (scan.error != folderProblemSaid_) {
        if (!scan.error.empty())
            log_(kLogError, "[Firmware] Folder: " + scan.error + "; обновление ПО недоступно, мост работает без него");
        else if (firmwareRead_)
            log_(kLogInfo, "[Firmware] Folder " + config_.firmwareFolder + " читается: обновление ПО доступно");
        folderProblemSaid_ = scan.error;
    }
    // Rebuilt on every scan and swapped in below. A file and reason pair is warned about again
    // only after a scan where it was not skipped, or when its reason changes.
    std::set<std::pair<std::string, std::string>> skipped;
    for (const SkippedFile& f : scan.skipped) {
        skipped.insert({f.fileName, f.reason});
        if (!skippedSaid_.count({f.fileName, f.reason}))
            log_(kLogWarning, "Файл ПО " + f.fileName + " пропущен: " + f.reason);
    }
    skippedSaid_ = std::move(skipped);
    // Changed means the first read, a different error, a different count, or any package whose
    // plan differs at the same position. The size test comes first, so the three-iterator
    // std::equal never reads past the end of the old list.
    const bool changed = !firmwareRead_ || scan.error != firmware_.error ||
                         scan.packages.size() != firmware_.packages.size() ||
                         !std::equal(scan.packages.begin(), scan.packages.end(), firmware_.packages.begin(),
                                     [](const FirmwarePackage& a, const FirmwarePackage& b) {
                                         return a.plan == b.plan;  // a file read again is a new plan
                                     });
    if (changed)
        for (const FirmwarePackage& p : scan.packages)
            log_(kLogInfo, "Файл ПО " + p.fileName + ": " + PackageTitle(p) + ", плата " + std::to_string(p.record.hwId));
    firmware_ = std::move(scan);
    firmwareRead_ = true;
    // Unchanged scans publish nothing. Even on a change, PublishFirmware still skips a controller
    // whose payload comes out the same.
    if (!changed) return;
    for (Controller& c : controllers_)
        if (c.announced) PublishFirmware(c, false);
}

// latest starts equal to installed, so Home Assistant has nothing to offer unless a newer package
// for this board is found. A folder error or a missing package leaves only a summary that says
// why.
FirmwareUpdateState BridgeService::FirmwareStateOf(const Controller& c) const {
    FirmwareUpdateState s;
    s.installed = device::VersionText(c.state[protocol::SoftVersion]);
    s.latest = s.installed;
    s.inProgress = c.updating;
    s.percentage = c.percent;
    s.lastResult = c.firmwareResult;
    if (!firmware_.error.empty()) {
        s.summary = "Обновление ПО недоступно: " + firmware_.error;
        return s;
    }
    std::string why;
    const FirmwarePackage* p = NewestFor(firmware_.packages, c.board, why);
    if (!p) {
        s.summary = "Нет обновления: " + why;
        return s;
    }
    s.title = PackageTitle(*p);
    s.summary = PackageSummary(*p);
    // Home Assistant offers any latest version that differs: an older file
    // is shown, never offered.
    if (p->record.ver > c.state[protocol::SoftVersion]) s.latest = protocol::VersionText(p->record.ver);
    else if (p->record.ver < c.state[protocol::SoftVersion]) s.summary += " (старше установленной)";
    return s;
}

// Nothing is published before the broker is ready and the controller's serial and state are known.
// publishedFirmware is updated only when publish_ succeeds, so an unforced call retries a failed
// payload and skips one already sent.
void BridgeService::PublishFirmware(Controller& c, bool force) {
    if (!brokerReady_ || !c.serialKnown || !c.stateKnown) return;
    const std::string payload = FirmwareStatePayload(FirmwareStateOf(c));
    if (!force && payload == c.publishedFirmware) return;
    if (publish_(ControllerTopic(config_.broker, c.serial, "firmware"), payload, true)) c.publishedFirmware = payload;
}

// Each refusal goes both to the log and, with its code, to the controller through PublishError.
void BridgeService::Refuse(Controller& c, const char* code, const std::string& text) {
    log_(kLogWarning, Where(c) + ": обновление ПО не начато: " + text);
    PublishError(c.serial, code, text);
}

// The checks run in order: payload, folder configured, folder error, package for the board, then
// versions (equal gives already-current, older gives newer-installed), installer present, and a
// free line. The controller's state is changed only after the job is queued.
void BridgeService::Install(Controller& c, const std::string& payload) {
    std::string error;
    if (!ParseInstall(payload, error)) return Refuse(c, "refused", error);
    if (config_.firmwareFolder.empty())
        return Refuse(c, "refused", "Обновление ПО выключено: в конфигурации моста [Firmware] Folder пуст.");
    if (!firmware_.error.empty()) return Refuse(c, "refused", "Обновление ПО недоступно: " + firmware_.error + ".");
    std::string why;
    const FirmwarePackage* p = NewestFor(firmware_.packages, c.board, why);
    if (!p) return Refuse(c, "refused", "Нет обновления для контроллера: " + why + ".");
    const std::uint16_t installed = c.state[protocol::SoftVersion];
    if (p->record.ver == installed)
        return Refuse(c, "already-current", "Контроллер уже работает на версии " +
                                                 protocol::VersionText(installed) + " (" + p->fileName + ").");
    if (p->record.ver < installed)
        return Refuse(c, "newer-installed", "В папке ПО только версия " + protocol::VersionText(p->record.ver) +
                                        ", старше установленной " + protocol::VersionText(installed) + ".");
    if (!installer_) return Refuse(c, "refused", "Обновление ПО через мост в этой сборке недоступно.");
    if (c.line >= lines_.size()) return;
    // lineUpdating_ holds, per line, the serial of the controller being written, or 0 when the
    // line is free.
    if (const std::uint32_t busy = lineUpdating_[c.line])
        return Refuse(c, "line-busy", "На линии уже идёт обновление ПО контроллера S/N " + std::to_string(busy) +
                                          ": " + BusyText(busy) + ".");
    // The job runs later on the line's thread, and p points into firmware_.packages, which
    // RescanFirmware replaces, so everything the job needs is copied by value.
    const std::size_t line = c.line;
    const std::uint8_t address = c.address;
    const FirmwarePackage package = *p;
    const FirmwareInstaller run = installer_;
    const bool queued = lines_[line]->RunExclusive(
        address, [this, line, address, package, run](transport::DeviceLink& link, const std::function<bool()>& stopping) {
            // Progress comes from the restart on: out of its application.
            bool restarted = false;
            // The job reaches the service only by line and address; InstallProgress and
            // InstallDone look the controller up again under mutex_. The job returns true once any
            // progress was reported.
            const InstallOutcome outcome = run(
                link, address, package,
                [&](int percent) {
                    restarted = true;
                    InstallProgress(line, address, percent);
                },
                stopping);
            InstallDone(line, address, outcome);
            return restarted;
        });
    // When RunExclusive does not take the job, nothing below runs, so the controller and the line
    // stay as they were.
    if (!queued) return Refuse(c, "line-busy", "Линия занята другим обновлением ПО.");
    lineUpdating_[line] = c.serial;
    c.updating = true;
    c.percent = 0;
    c.firmwareResult.clear();
    log_(kLogInfo, Where(c) + ": обновление ПО " + protocol::VersionText(installed) + " -> " +
                      protocol::VersionText(package.record.ver) + " из " + package.fileName + " начато");
    log_(kLogInfo, config_.lines[line].section + ": " + BusyText(c.serial) + ": опрос остальных контроллеров линии ждёт");
    // The other controllers of the line show the busy text; InstallDone clears it with an empty
    // string.
    SetLineBusy(line, c, BusyText(c.serial));
    PublishFirmware(c, false);
}

void BridgeService::SetLineBusy(std::size_t line, const Controller& busy, const std::string& text) {
    for (Controller& o : controllers_) {
        if (o.line != line || &o == &busy) continue;
        o.lineBusy = text;
        if (o.serialKnown && o.announced) PublishDiagnostics(o, true);
    }
}

// Called from the line's job. A call for a controller that is not updating, for example after
// InstallDone, is ignored. The first progress marks the controller offline and publishes a
// retained "offline".
void BridgeService::InstallProgress(std::size_t line, std::uint8_t address, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c || !c->updating) return;
    percent = std::clamp(percent, 0, 100);
    if (c->online) {
        // In its boot loader it watches no sensor: shown as not answering
        // until its application answers again.
        c->online = false;
        log_(kLogInfo, Where(*c) + ": в загрузчике, идёт запись ПО");
        publish_(ControllerTopic(config_.broker, c->serial, "availability"), "offline", true);
    }
    // A step of 5 % or the end: a full image is about a hundred blocks.
    if (c->percent && percent < 100 && percent - *c->percent < 5 && percent >= *c->percent) return;
    c->percent = percent;
    PublishFirmware(*c, false);
}

// Frees the line, clears the progress, keeps the result text, and takes the board the outcome
// reports when it is nonzero. online stays false; only the controller's next answer restores it.
void BridgeService::InstallDone(std::size_t line, std::uint8_t address, const InstallOutcome& outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c) return;
    if (line < lineUpdating_.size()) lineUpdating_[line] = 0;
    c->updating = false;
    c->percent.reset();
    c->firmwareResult = outcome.text;
    if (outcome.board) c->board = outcome.board;
    log_(outcome.ok ? kLogInfo : kLogWarning,
        Where(*c) + (outcome.ok ? ": обновление ПО завершено: " : ": ") + outcome.text);
    log_(kLogInfo, config_.lines[line].section + ": опрос линии продолжен");
    SetLineBusy(line, *c, "");
    // The entity's state before the error: whoever reads the error finds
    // the install over.
    PublishFirmware(*c, false);
    // The outcome's own code wins; without one, the code is "refused" when the installer refused
    // and "failed" otherwise.
    if (!outcome.ok)
        PublishError(c->serial, outcome.code.empty() ? (outcome.refused ? "refused" : "failed") : outcome.code.c_str(),
                     outcome.text);
}

}  // namespace bridge
