/*
 * Keeps what is known of each configured controller and moves it between the line pollers and the
 * MQTT broker. The constructor lists the controllers from the config in file order; Start gives
 * each line its own poll thread. Those threads report reads, misses, writes and link changes
 * through the ILineReports methods, while the MQTT client calls OnConnected, OnMessage and Tick
 * from outside. All of them meet under `mutex_`. A controller is published under its serial number
 * only once its setup block has given one, and discovery goes out once per broker connection
 * before any state or availability.
 */
#include "bridge/bridge_service.h"

#include <algorithm>
#include <ctime>

#include "bridge/discovery.h"
#include "device/write_feedback.h"
#include "platform/host_name.h"
#include "platform/tick.h"
#include "device/json_writer.h"

namespace bridge {

namespace {

// Digits only, as the bridge names controllers on the broker.
bool SerialText(std::string_view text, std::uint32_t& serial) {
    // Ten digits always fit in 64 bits (at most 9999999999), so the check after the loop catches
    // any value over 32 bits: "4294967295" passes, "4294967296" fails, and "007" gives 7.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    serial = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

BridgeService::BridgeService(BridgeConfig c, PublishFn p, LogFn l)
    : config_(std::move(c)),
      publish_(std::move(p)),
      log_(std::move(l)),
      folder_(config_.firmwareFolder),
      installer_(UpdaterInstaller()) {
    // Each controller records its line's index into config_.lines, and later lookups by line and
    // address go through Find.
    for (std::size_t i = 0; i < config_.lines.size(); ++i) {
        for (const ControllerConfig& cc : config_.lines[i].controllers) {
            Controller controller;
            controller.line = i;
            controller.address = cc.address;
            controller.name = cc.name;
            controllers_.push_back(controller);
        }
    }
    // One entry per line, indexed the same way as config_.lines. LineStatus and PublishInfo rely
    // on these sizes matching.
    lineStatus_.assign(config_.lines.size(), transport::LinkStatus::kNone);
    lineText_.assign(config_.lines.size(), "");
    lineUpdating_.assign(config_.lines.size(), 0);
    host_ = platform::HostName();
    // "?" keeps the info payload and the bridge's discovery from carrying an empty host name.
    if (host_.empty()) host_ = "?";
    started_ = IsoTimeNow();
}

void BridgeService::SetIdentity(const std::string& v, const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = v;
    configFile_ = file;
}

void BridgeService::PublishInfo() {
    device::JsonArray lines;
    for (std::size_t i = 0; i < config_.lines.size(); ++i) {
        const transport::LinkStatus status = lineStatus_[i];
        std::string text = transport::StatusText(status);
        // A reason from the link is shown only while the line is not connected. LineStatus clears
        // it once the line connects.
        if (status != transport::LinkStatus::kConnected && !lineText_[i].empty()) text += " " + lineText_[i];
        lines.Push(device::JsonObject()
                       .Text("section", config_.lines[i].section)
                       .Text("port", config_.lines[i].port.Describe())
                       .Number("controllers", config_.lines[i].controllers.size())
                       .Text("status", LineStatusName(status))
                       .Text("text", text));
    }
    // Retained, so a subscriber that arrives later still sees the last line summary. The callers
    // shown here hold `mutex_` when they call this, since it reads the line vectors that the line
    // reports change.
    publish_(BridgeTopic(config_.broker, "info"), device::JsonObject()
                                                    .Text("version", version_)
                                                    .Text("host", host_)
                                                    .Text("config", configFile_)
                                                    .Text("started", started_)
                                                    .Array("lines", lines)
                                                    .Str(),
            true);
}

void BridgeService::AnnounceBridge() {
    for (const Message& m : BridgeDiscoveryMessages(config_.broker, host_, version_, config_.lines.size()))
        publish_(m.topic, m.payload, true);
    PublishInfo();
}

BridgeService::~BridgeService() { Stop(); }

bool BridgeService::Start(std::string& error) {
    // The first announcements offer what the folder holds.
    RescanFirmware();
    for (std::size_t i = 0; i < config_.lines.size(); ++i) {
        auto poller = std::make_unique<LinePoller>(i, config_.lines[i], this);
        if (!poller->Start()) {
            error = "cannot start the poll thread of [" + config_.lines[i].section + "]";
            Stop();
            return false;
        }
        // Pushed under the lock because OnMessage reads `lines_` under it to queue commands.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(poller));
    }
    return true;
}

void BridgeService::Stop() {
    // Out of the commands' reach first; then ended without the lock, which
    // their last reports take.
    std::vector<std::unique_ptr<LinePoller>> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once swapped out, OnMessage finds `lines_` empty and queues nothing more. A second Stop
        // swaps an empty vector, which makes Stop idempotent.
        ending.swap(lines_);
    }
    // Every line is asked to end before any is waited for, so the waits overlap instead of adding
    // up.
    for (const auto& line : ending) line->Terminate();
    for (const auto& line : ending) line->WaitFor();
}

std::vector<std::string> BridgeService::Subscriptions() const {
    // "+" matches one topic level, so BASE/<serial>/set/<what> reaches OnMessage for any serial
    // and any command name.
    return {config_.broker.baseTopic + "/+/set/+", config_.broker.discoveryPrefix + "/status",
            BridgeTopic(config_.broker, "controllers"), BridgeTopic(config_.broker, "set/restart")};
}

void BridgeService::Remember(const Controller& c) {
    const std::string& section = config_.lines[c.line].section;
    const auto at = std::find_if(known_.begin(), known_.end(), [&](const KnownController& k) {
        return k.section == section && k.address == c.address;
    });
    const std::int64_t now = std::time(nullptr);
    // The same controller still at its address only refreshes its reply time. The record goes out
    // with this change at Tick's hourly renewal, not on every read.
    if (at != known_.end() && at->serial == c.serial) {
        at->seen = now;
        return;
    }
    if (at != known_.end()) {
        // Another controller at this address: the one before leaves Home Assistant.
        const KnownController before = *at;
        known_.erase(at);
        // The replaced serial is cleared from Home Assistant only if no configured controller
        // holds it now, for example after it was moved to another address.
        if (!FindSerial(before.serial)) Clear(before, "по его адресу теперь S/N " + std::to_string(c.serial));
    }
    known_.push_back({c.serial, section, c.address, now});
    // Until the broker's retained record has been read or waited for, publishing here would
    // overwrite it before Forget could use it.
    if (recordRead_) PublishRecord();
}

void BridgeService::PublishRecord() {
    // The refresh clock restarts only on a successful publication, so a failed one is retried at
    // the next Tick.
    if (publish_(BridgeTopic(config_.broker, "controllers"), KnownPayload(known_), true))
        recordAt_ = platform::TickCount();
}

void BridgeService::Forget(const std::vector<KnownController>& before) {
    const std::int64_t now = std::time(nullptr);
    for (const KnownController& k : before) {
        // Found in this run: the record has it already, at its new address.
        if (FindSerial(k.serial)) continue;
        const auto here = std::find_if(known_.begin(), known_.end(), [&](const KnownController& o) {
            return o.section == k.section && o.address == k.address;
        });
        std::string why;
        // An entry already in `known_` for the same section and address means another serial has
        // answered there in this run.
        if (here != known_.end()) why = "по его адресу теперь S/N " + std::to_string(here->serial);
        else if (ToForget(k, config_, now))
            why = std::find_if(controllers_.begin(), controllers_.end(), [&](const Controller& c) {
                      return config_.lines[c.line].section == k.section && c.address == k.address;
                  }) == controllers_.end()
                      ? "адреса нет в конфигурации"
                      : "не отвечает дольше " + std::to_string(config_.forgetAfterDays) + " дн.";
        // An entry with no reason to clear it goes back into `known_`, so it carries over into the
        // record published after Forget.
        if (why.empty()) known_.push_back(k);
        else Clear(k, why);
    }
}

void BridgeService::Clear(const KnownController& k, const std::string& why) {
    // Each clearing message is published retained. Per the Clear declaration it empties the
    // retained topics and discovery configs of that serial.
    for (const Message& m : ClearingMessages(config_.broker, k.serial)) publish_(m.topic, m.payload, true);
    log_(kLogInfo, "S/N " + std::to_string(k.serial) + " (" + k.section + ", адрес " + std::to_string(k.address) +
                      ") убран из Home Assistant: " + why);
}

void BridgeService::Tick() {
    // Runs before `mutex_` is taken. RescanFirmware has its own lock, so a slow disk does not hold
    // up the line reports.
    if (platform::TicksSince(folderReadAt_) >= kFirmwareScanMs) RescanFirmware();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recordRead_) {
        // The wait starts in OnConnected. With the connection at tick T, the Tick at T+3000 or
        // later stops waiting and publishes this run's own record.
        if (!brokerReady_ || platform::TicksSince(recordWaitFrom_) < kRecordWaitMs) return;
        recordRead_ = true;  // none on the broker: a first start, or it was lost
        PublishRecord();
        return;
    }
    // Republishes the record every kRecordRefreshMs, which renews the reply times that Remember
    // keeps.
    if (platform::TicksSince(recordAt_) >= kRecordRefreshMs) PublishRecord();
}

std::string BridgeService::WillTopic() const { return BridgeAvailabilityTopic(config_.broker); }

std::vector<std::pair<std::string, std::string>> BridgeService::OfflineMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::string>> messages;
    // Controllers without a known serial have no topics, so they get no message.
    for (const Controller& c : controllers_)
        if (c.serialKnown) messages.emplace_back(ControllerTopic(config_.broker, c.serial, "availability"), "offline");
    messages.emplace_back(BridgeTopic(config_.broker, "state"), BridgeStatePayload(false));
    // The bridge's own availability comes last, after every controller has been marked offline.
    messages.emplace_back(WillTopic(), "offline");
    return messages;
}

BridgeService::Controller* BridgeService::Find(std::size_t line, std::uint8_t address) {
    // Returns the first match. Config reading rejects an address given twice on a line, so there
    // is at most one.
    for (Controller& c : controllers_)
        if (c.line == line && c.address == address) return &c;
    return nullptr;
}

BridgeService::Controller* BridgeService::FindSerial(std::uint32_t serial) {
    // SetupRead refuses a serial that another controller already holds, so at most one controller
    // with a known serial matches.
    for (Controller& c : controllers_)
        if (c.serialKnown && c.serial == serial) return &c;
    return nullptr;
}

std::string BridgeService::Where(const Controller& c) const {
    return config_.lines[c.line].section + ", адрес " + std::to_string(c.address) +
           (c.serialKnown ? ", S/N " + std::to_string(c.serial) : "");
}

void BridgeService::Announce(Controller& c) {
    // Before OnConnected has run for the connection, it announces them all.
    if (!brokerReady_) return;
    const bool updates = !config_.firmwareFolder.empty();
    const DiscoveryDevice device{c.serial, c.name, device::VersionText(c.state[protocol::SoftVersion]), updates};
    bool ok = true;
    // Written as publish_(...) && ok so that every message is still sent after a failure, and `ok`
    // records whether any failed.
    for (const Message& m : DiscoveryMessages(config_.broker, device)) ok = publish_(m.topic, m.payload, true) && ok;
    // Without a folder an update entity announced before leaves Home Assistant.
    if (updates) PublishFirmware(c, true);
    else
        for (const std::string& topic : FirmwareDiscoveryTopics(config_.broker, c.serial)) publish_(topic, "", true);
    // Availability last: whoever sees "online" finds the state and settings there already.
    PublishSetup(c, true);
    PublishState(c, true);
    PublishDiagnostics(c, true);
    // Only the discovery and availability results feed `ok`. Setup, state and diagnostics keep
    // their own publish flags and are retried by later reads.
    ok = publish_(ControllerTopic(config_.broker, c.serial, "availability"), c.online ? "online" : "offline", true) && ok;
    // Not connected: the next connection announces it.
    c.announced = ok;
    // A failure marks the connection as not ready. The remaining Announce calls then return at
    // once, and the next OnConnected announces everything again.
    brokerReady_ = ok;
}

ValveMotions BridgeService::Motions(const Controller& c) const {
    ValveMotions motions{};
    for (std::size_t v = 0; v < motions.size(); ++v) {
        device::ValveEvidence evidence;
        evidence.code = c.state[protocol::Valve1State + v];
        // The command register counts only when it was read after the valves set off. Otherwise
        // the motion is judged from the state code, the alarm relay and the last end.
        if (c.commandFresh) evidence.command = c.setup[protocol::ValveCmd];
        evidence.alarmRelay = (c.state[protocol::Inputs] & protocol::kAlarmRelay) != 0;
        evidence.lastEndClosed = c.lastEndClosed[v];
        motions[v] = device::ValveMotionOf(evidence);
    }
    return motions;
}

void BridgeService::PublishState(Controller& c, bool force) {
    const ValveMotions motions = Motions(c);
    // Skipped only when nothing is forced and both state and motions are unchanged within
    // kRefreshMs. An unchanged state is republished at 60 s, not at 30 s. The timestamp in the
    // payload is not part of this comparison.
    if (!force && c.statePublished && c.state == c.publishedState && motions == c.publishedMotions &&
        platform::TicksSince(c.stateAt) < kRefreshMs)
        return;
    const std::string payload = StatePayload(c.state, c.setup, motions, IsoTimeNow());
    // The published copies stay unchanged on a failed publication, so the next read tries again.
    if (!publish_(ControllerTopic(config_.broker, c.serial, "state"), payload, true)) return;
    c.statePublished = true;
    c.publishedState = c.state;
    c.publishedMotions = motions;
    c.stateAt = platform::TickCount();
}

void BridgeService::PublishSetup(Controller& c, bool force) {
    if (!force && c.setupPublished && c.setup == c.publishedSetup && platform::TicksSince(c.setupAt) < kRefreshMs)
        return;
    if (!publish_(ControllerTopic(config_.broker, c.serial, "settings"), SettingsPayload(c.setup), true)) return;
    c.setupPublished = true;
    c.publishedSetup = c.setup;
    c.setupAt = platform::TickCount();
}

void BridgeService::PublishDiagnostics(Controller& c, bool force) {
    const std::uint32_t since = platform::TicksSince(c.diagnosticsAt);
    // Missed replies that change are published no sooner than kDiagnosticsMs after the last
    // message. Example: a miss 2 s after the last message waits, and the read at 6 s publishes it.
    // Without any change, diagnostics go out every kRefreshMs.
    if (!force && c.diagnosticsPublished && since < kRefreshMs &&
        (c.missed == c.publishedMissed || since < kDiagnosticsMs))
        return;
    if (!publish_(ControllerTopic(config_.broker, c.serial, "diagnostics"),
                 DiagnosticsPayload(c.lastSeen, c.missed, c.crcErrors, c.lineBusy), true))
        return;
    c.diagnosticsPublished = true;
    c.publishedMissed = c.missed;
    c.diagnosticsAt = platform::TickCount();
}

void BridgeService::PublishError(std::uint32_t serial, const char* code, const std::string& text) {
    publish_(ControllerTopic(config_.broker, serial, "error"), ErrorPayload(IsoTimeNow(), code, text), true);
}

void BridgeService::OnConnected() {
    publish_(WillTopic(), "online", true);
    publish_(BridgeTopic(config_.broker, "state"), BridgeStatePayload(true), true);
    std::lock_guard<std::mutex> lock(mutex_);
    brokerReady_ = true;
    if (!recordRead_) recordWaitFrom_ = platform::TickCount();
    AnnounceBridge();
    for (Controller& c : controllers_) {
        c.announced = false;
        if (c.serialKnown && c.stateKnown) Announce(c);
    }
}

void BridgeService::RefuseRetained(const std::string& topic, const std::string& payload, const Controller* c,
                                   std::optional<std::uint32_t> serial) {
    // An empty retained payload deletes the broker's copy.
    publish_(topic, "", true);
    // The set is emptied when it reaches 1000 entries so it cannot grow without bound. After that,
    // a repeated retained command is named once more.
    if (retainedRefused_.size() >= 1000) retainedRefused_.clear();
    if (!retainedRefused_.insert(topic + '\n' + payload).second) return;
    // The caller has checked that the topic holds "/set/". The +1 skips the slash, leaving
    // "set/<what>".
    const std::string text = "Команда " + topic.substr(topic.rfind("/set/") + 1) +
                             " с флагом retain не выполнена: команда выполняется только в момент отправки. "
                             "Сохранённое сообщение удалено.";
    log_(kLogWarning, (c ? Where(*c) : topic) + ": " + text);
    // At the start the broker hands it over before the controller has
    // answered: the topic names the serial number all the same.
    if (serial) PublishError(*serial, "retained-command", text);
}

void BridgeService::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (topic == config_.broker.discoveryPrefix + "/status") {
        // A retained "online" is Home Assistant's past start, handed over at
        // the subscription: the connection's own announcement covers it.
        if (retained || payload != "online") return;
        log_(kLogInfo, "Home Assistant на связи: описания устройств отправлены снова");
        AnnounceBridge();
        for (Controller& c : controllers_)
            if (c.serialKnown && c.stateKnown) Announce(c);
        return;
    }
    if (topic == BridgeTopic(config_.broker, "set/restart")) {
        // An empty payload is the echo of this bridge's own clearing below.
        if (payload.empty()) return;
        // Kept by the broker, it would restart the bridge at every start.
        if (retained) {
            publish_(topic, "", true);
            log_(kLogWarning, "Команда set/restart с флагом retain не выполнена. Сохранённое сообщение удалено.");
            return;
        }
        log_(kLogInfo, "Перезапуск по команде set/restart");
        restartWanted_ = true;
        return;
    }
    if (topic == BridgeTopic(config_.broker, "controllers")) {
        // The broker's copy from before this start; this bridge's own later
        // ones come back here too and are not read.
        if (recordRead_ || !retained) return;
        recordRead_ = true;
        Forget(ParseKnown(payload));
        PublishRecord();
        return;
    }
    // BASE/<serial>/set/<what>
    const std::string base = config_.broker.baseTopic + "/";
    if (topic.compare(0, base.size(), base) != 0) return;
    const std::string rest = topic.substr(base.size());
    const std::size_t slash = rest.find('/');
    // Example: with base "brenvolt", the topic "brenvolt/12345/set/mode" gives rest
    // "12345/set/mode", slash 5, what "mode" and serial 12345.
    if (slash == std::string::npos || rest.compare(slash, 5, "/set/") != 0) return;
    const std::string what = rest.substr(slash + 5);
    std::uint32_t serial = 0;
    const bool serialNamed = SerialText(std::string_view(rest).substr(0, slash), serial);
    Controller* c = serialNamed ? FindSerial(serial) : nullptr;
    // An empty payload is how a retained message is deleted (this bridge's
    // own clearing comes back here): nothing to carry out.
    if (payload.empty()) return;
    // The serial goes along even when no controller holds it, so that the error topic of the named
    // serial still gets the refusal.
    if (retained) return RefuseRetained(topic, payload, c, serialNamed ? std::optional(serial) : std::nullopt);
    if (!c) {
        // Said once a minute per serial number: a flood of them must not
        // drown the log.
        std::string key = rest.substr(0, slash);
        std::uint32_t held = 0;
        // Take decides whether to log now and gives the count held back since the last logged
        // warning. SayHeldBack reports counts whose minute has passed.
        if (unknownSerials_.Take(key, platform::TickCount(), held))
            log_(kLogWarning, "Команда для неизвестного контроллера пропущена: " + topic +
                                 (held ? " (и ещё " + std::to_string(held) + " для S/N " + key + " за минуту)" : ""));
        return;
    }
    if (!c->online) {
        log_(kLogWarning, Where(*c) + ": команда set/" + what + " не выполнена: контроллер не отвечает");
        PublishError(c->serial, "not-answering", "Команда не выполнена: контроллер не отвечает.");
        return;
    }
    if (what == "firmware") return Install(*c, payload);
    CommandPlan plan;
    std::string error;
    // The command is checked against the controller's last read setup block. A refusal goes to the
    // log and to the error topic.
    if (!PlanCommand(what, payload, c->setup, plan, error)) {
        log_(kLogWarning, Where(*c) + ": set/" + what + ": " + error);
        PublishError(c->serial, "refused", error);
        return;
    }
    // Before Start or after Stop, `lines_` has no poller for this line and the command is dropped
    // without a word.
    if (c->line >= lines_.size()) return;
    std::string key = Where(*c);
    std::uint32_t held = 0;
    // Queue reports kAdded or kReplaced for an accepted command. Both are logged the same way, at
    // most kCommandsLogged per controller and minute.
    switch (lines_[c->line]->Queue(c->address, what, plan)) {
        case LinePoller::Queued::kAdded:
        case LinePoller::Queued::kReplaced:
            if (accepted_.Take(key, platform::TickCount(), held, kCommandsLogged))
                log_(kLogInfo, key + ": команда set/" + what);
            break;
        case LinePoller::Queued::kFull: {
            const std::string text = "Команда set/" + what + " не принята: очередь команд контроллера заполнена (" +
                                     std::to_string(LinePoller::kQueueLimit) + "), дождитесь выполнения предыдущих.";
            PublishError(c->serial, "queue-full", text);
            if (queueFull_.Take(key, platform::TickCount(), held)) log_(kLogWarning, key + ": " + text);
            break;
        }
        case LinePoller::Queued::kNoSuchAddress:
            break;
    }
}

void BridgeService::SayHeldBack() {
    const std::uint32_t now = platform::TickCount();
    // Each throttle yields the keys whose minute has passed, with the count held back during it.
    for (const auto& [key, held] : queueFull_.Due(now))
        log_(kLogWarning, key + ": ещё " + std::to_string(held) + " команд не принято за минуту: очередь команд заполнена");
    for (const auto& [key, held] : unknownSerials_.Due(now))
        log_(kLogWarning, "Команды для неизвестного контроллера S/N " + key + " пропущены: ещё " + std::to_string(held) +
                             " за минуту");
    for (const auto& [key, held] : accepted_.Due(now))
        log_(kLogInfo, key + ": ещё " + std::to_string(held) + " команд принято за минуту");
}

void BridgeService::SetupRead(std::size_t line, std::uint8_t address, device::SetupBlock setup) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c) return;
    // The setup block is stored even when its serial is refused, so that commands planned against
    // it see the latest values.
    std::copy(setup.begin(), setup.end(), c->setup.begin());
    const std::uint32_t serial = SerialOf(setup);
    const auto same = std::find_if(controllers_.begin(), controllers_.end(), [&](const Controller& o) {
        return &o != c && o.serialKnown && o.serial == serial;
    });
    if (same != controllers_.end()) {
        // Its topics are the other one's: publishing both would mix them and
        // send the commands of both to the first.
        if (c->refusedSerial != serial)
            log_(kLogWarning, config_.lines[c->line].section + ", адрес " + std::to_string(c->address) + ": S/N " +
                                 std::to_string(serial) + " уже у " + Where(*same) +
                                 ": контроллер не публикуется, пока серийные номера совпадают");
        c->refusedSerial = serial;
        // The controller already published under this serial goes offline and loses it, so
        // StateRead stops publishing for it. The other controller keeps the serial.
        if (c->serialKnown) {
            publish_(ControllerTopic(config_.broker, c->serial, "availability"), "offline", true);
            c->serialKnown = false;
        }
        return;
    }
    c->refusedSerial.reset();
    if (c->serialKnown && serial == c->serial) {
        // An unchanged serial only refreshes the settings, and only after discovery has gone out
        // for it.
        if (c->announced) PublishSetup(*c, false);
        return;
    }
    if (c->serialKnown) {
        // Another controller at this address: the one before is gone.
        publish_(ControllerTopic(config_.broker, c->serial, "availability"), "offline", true);
        log_(kLogWarning, Where(*c) + ": теперь S/N " + std::to_string(serial));
    }
    c->serial = serial;
    c->serialKnown = true;
    // Resetting these flags makes the next StateRead announce the controller under its new serial
    // and force the first state and settings.
    c->announced = false;
    c->statePublished = c->setupPublished = false;
}

void BridgeService::StateRead(std::size_t line, std::uint8_t address, device::StateBlock state,
                              device::SetupBlock, bool commandFresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c) return;
    // Runs on each state read, so held-back warnings are said while any controller answers.
    SayHeldBack();
    c->lastSeen = IsoTimeNow();
    std::copy(state.begin(), state.end(), c->state.begin());
    c->commandFresh = commandFresh;
    // The end each valve was last at, from its end switches and its code.
    const std::uint16_t inputs = state[protocol::Inputs];
    const std::uint16_t openEnd[] = {protocol::kValve1OpenEnd, protocol::kValve2OpenEnd};
    const std::uint16_t closedEnd[] = {protocol::kValve1ClosedEnd, protocol::kValve2ClosedEnd};
    for (std::size_t v = 0; v < 2; ++v) {
        const std::uint16_t code = state[protocol::Valve1State + v];
        // The closed end is checked first, so a closed switch or code wins over open. When neither
        // is seen, for example mid-travel, the last end is kept.
        if ((inputs & closedEnd[v]) || code == protocol::kValveClosed) c->lastEndClosed[v] = true;
        else if ((inputs & openEnd[v]) || code == protocol::kValveOpen) c->lastEndClosed[v] = false;
    }
    c->stateKnown = true;
    if (!c->serialKnown) return;  // nothing is published before the serial number is known
    // Remember comes before Announce, so the record lists a controller as soon as it is published.
    Remember(*c);
    // Announce publishes everything with force, so nothing more is needed after it.
    if (!c->announced) return Announce(*c);
    PublishState(*c, false);
    PublishSetup(*c, false);
    PublishDiagnostics(*c, false);
    if (!config_.firmwareFolder.empty()) PublishFirmware(*c, false);
}

void BridgeService::Availability(std::size_t line, std::uint8_t address, bool online) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c) return;
    c->online = online;
    log_(online ? kLogInfo : kLogWarning, Where(*c) + (online ? ": на связи" : ": не отвечает"));
    // "online" waits for discovery, since Announce publishes availability last. "offline" goes out
    // whenever a serial is known.
    if (c->serialKnown && (c->announced || !online))
        publish_(ControllerTopic(config_.broker, c->serial, "availability"), online ? "online" : "offline", true);
}

void BridgeService::ReadMissed(std::size_t line, std::uint8_t address, bool badReply) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c) return;
    ++c->missed;
    // Bad replies are counted within `missed`, so crcErrors never exceeds it.
    if (badReply) ++c->crcErrors;
    if (c->serialKnown && c->announced) PublishDiagnostics(*c, false);
}

void BridgeService::WriteDone(std::size_t line, std::uint8_t address, bool ok, const device::RegisterWrite& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    Controller* c = Find(line, address);
    if (!c) return;
    const std::string target = device::WriteTargetText(write.reg, write.value);
    if (ok) {
        log_(kLogInfo, Where(*c) + ": записано: " + target);
        return;
    }
    const std::string text = std::string(device::kWriteFailedText) + " " + target;
    log_(kLogWarning, Where(*c) + ": " + text);
    // Without a known serial there is no error topic to publish on, so only the log gets the
    // failure.
    if (c->serialKnown) PublishError(c->serial, "write-failed", text);
}

void BridgeService::LineStatus(std::size_t line, transport::LinkStatus status, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each change once; why a link did not open comes as the line's text,
    // once per reason (the note counts down to the next attempt every second).
    if (line >= lineStatus_.size() || status == lineStatus_[line]) return;
    lineStatus_[line] = status;
    if (status == transport::LinkStatus::kConnected) lineText_[line].clear();
    // A failure to open is a warning, and any other status change is info.
    log_(status == transport::LinkStatus::kOpenError ? kLogWarning : kLogInfo, config_.lines[line].section + ": " + transport::StatusText(status));
    if (brokerReady_) PublishInfo();
}

void BridgeService::LineText(std::size_t line, const std::string& text) {
    if (line >= config_.lines.size()) return;
    // Logged before the lock is taken and on every call. Only storing the text and publishing need
    // `mutex_`.
    log_(kLogWarning, config_.lines[line].section + ": " + text);
    std::lock_guard<std::mutex> lock(mutex_);
    lineText_[line] = text;
    if (brokerReady_) PublishInfo();
}

}  // namespace bridge
