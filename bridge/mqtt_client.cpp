// The network thread runs the library's loop itself (rather than the
// library's own thread) so that every failure, TLS and name lookup included,
// is retried with the back-off of the settings and logged with its reason.
#include "bridge/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace bridge {

namespace {

// The library's global setup runs once per process, however many clients start, and before the
// first client is created in Start.
void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The MQTT 5 CONNACK reason codes a broker refuses with.
std::string RefusalText(int code) {
    // Codes not listed show as their decimal number, so 0x80 gives "refusal code 128".
    switch (code) {
        case 0x84: return "the broker does not speak MQTT 5";
        case 0x85: return "the client id was rejected";
        case 0x88:
        case 0x89: return "the broker is unavailable";
        case 0x86: return "bad user name or password";
        case 0x87: return "not authorised (check the user name and password)";
        case 0x8A: return "the client is banned";
        default: return "refusal code " + std::to_string(code);
    }
}

// The library's own texts are sentences; the log lines embed them. A first
// word in capitals ("OpenSSL", "TLS") keeps them.
std::string Embedded(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
    // wordEnd is the first space, or the whole length when there is none, because find returns
    // npos and min reduces it to the size.
    const std::size_t wordEnd = std::min(text.find(' '), text.size());
    // A first word counts as plain only if it has two or more characters and all after the first
    // are lower-case letters. So "Connection refused." becomes "connection refused", while
    // "OpenSSL", "TLS" or a lone "A" stay as they are, and an empty text comes back unchanged.
    const bool plainWord = wordEnd > 1 && std::all_of(text.begin() + 1, text.begin() + static_cast<long>(wordEnd),
                                                      [](char c) { return c >= 'a' && c <= 'z'; });
    if (plainWord && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// QoS 1, live messages with the retain flag they were published with.
int SubscribeOne(mosquitto* m, const std::string& pattern) {
    // No message id is asked for. The retain-as-published option makes live messages keep the
    // retain flag they were published with.
    return mosquitto_subscribe_v5(m, nullptr, pattern.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
}

}  // namespace

// Destroys the library client when it is non-null, so each early return in Start after
// mosquitto_new frees it.
struct MqttClient::Handle {
    mosquitto* m = nullptr;
    ~Handle() {
        if (m) mosquitto_destroy(m);
    }
};

struct MqttClient::Callbacks {
    // `self` is the MqttClient given to mosquitto_new in Start, and each callback forwards to the
    // matching member.
    static void Connect(mosquitto*, void* self, int code) { static_cast<MqttClient*>(self)->HandleConnack(code); }
    static void Disconnect(mosquitto*, void* self, int) { static_cast<MqttClient*>(self)->HandleDisconnect(); }
    static void Message(mosquitto*, void* self, const mosquitto_message* msg) {
        // The payload is copied as bytes with its length, so it may hold zero bytes. A missing or
        // empty payload becomes an empty string, and a missing topic becomes an empty topic.
        const std::string payload = msg->payload && msg->payloadlen > 0
                                        ? std::string(static_cast<const char*>(msg->payload),
                                                      static_cast<std::size_t>(msg->payloadlen))
                                        : std::string();
        static_cast<MqttClient*>(self)->HandleMessage(msg->topic ? msg->topic : "", payload, msg->retain);
    }
    static void Published(mosquitto*, void* self, int mid) { static_cast<MqttClient*>(self)->HandlePublished(mid); }
    static void LibraryLog(mosquitto*, void* self, int level, const char* text) {
        static_cast<MqttClient*>(self)->HandleLibraryLog(level, text);
    }
};

MqttClient::MqttClient(MqttSettings settings) : settings_(std::move(settings)) {}

// Stops with no last messages and the default wait, so a running network thread is joined before
// the members it uses go away.
MqttClient::~MqttClient() { Stop(); }

void MqttClient::SetHandlers(OnConnected onConnected, OnMessage onMessage, OnLog onLog) {
    onConnected_ = std::move(onConnected);
    onMessage_ = std::move(onMessage);
    onLog_ = std::move(onLog);
}

std::string MqttClient::BrokerName() const { return settings_.host + ":" + std::to_string(settings_.port); }

void MqttClient::Log(int level, const std::string& line) const {
    if (onLog_) onLog_(level, line);
}

bool MqttClient::Start(std::string& error) {
    // The library's callbacks take mutex_ while it holds its own locks: no
    // library call is made under mutex_.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only one start per object is allowed: a running client, or one whose handle is still
        // held after a Stop, is refused.
        if (running_ || handle_) {
            error = "the MQTT client has been started already";
            return false;
        }
    }
    if (settings_.clientId.empty()) {
        error = "no MQTT client id";
        return false;
    }
    if (!settings_.caFile.empty()) {
        // errno is cleared first so a stale value from an earlier call is not reported, and a
        // failed open without errno reads "unreadable".
        errno = 0;
        std::ifstream ca(settings_.caFile, std::ios::binary);
        if (!ca) {
            error = "cannot read the CA file " + settings_.caFile + ": " +
                    (errno ? std::strerror(errno) : "unreadable");
            return false;
        }
    }
    InitLibraryOnce();
    auto handle = std::make_unique<Handle>();
    // A clean session is asked for, and `this` becomes the callbacks' `self`.
    handle->m = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (!handle->m) {
        error = std::string("cannot create the MQTT client: ") + std::strerror(errno);
        return false;
    }
    mosquitto* m = handle->m;
    // Other threads publish while this one runs the loop: the library locks.
    mosquitto_threaded_set(m, true);
    // MQTT 5 for "retain as published": a command published retained while
    // the bridge listens must show as retained too, or it would be carried
    // out now and replayed by the broker at the next subscription.
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(m, &Callbacks::Connect);
    mosquitto_disconnect_callback_set(m, &Callbacks::Disconnect);
    mosquitto_message_callback_set(m, &Callbacks::Message);
    mosquitto_publish_callback_set(m, &Callbacks::Published);
    mosquitto_log_callback_set(m, &Callbacks::LibraryLog);
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings_.user.empty()) {
        rc = mosquitto_username_pw_set(m, settings_.user.c_str(),
                                       settings_.password.empty() ? nullptr : settings_.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "the MQTT user name cannot be used: " + Embedded(mosquitto_strerror(rc));
            return false;
        }
    }
    if (!settings_.willTopic.empty()) {
        // The will is QoS 1 and retained. Its payload is passed by size, so it may be empty.
        rc = mosquitto_will_set(m, settings_.willTopic.c_str(), static_cast<int>(settings_.willPayload.size()),
                                settings_.willPayload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "the MQTT will topic " + settings_.willTopic + " cannot be used: " + Embedded(mosquitto_strerror(rc));
            return false;
        }
    }
    if (!settings_.caFile.empty()) {
        const auto orNull = [](const std::string& file) { return file.empty() ? nullptr : file.c_str(); };
        // The CA file turns TLS on. The certificate and key are passed only when set, and empty
        // ones as null.
        rc = mosquitto_tls_set(m, settings_.caFile.c_str(), nullptr, orNull(settings_.certFile),
                               orNull(settings_.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "the CA file " + settings_.caFile + " cannot be used: " + Embedded(mosquitto_strerror(rc));
            return false;
        }
    }
    // The handle, the flags and the thread are set only after every library setting succeeded, all
    // under the lock, so Stop and Connected see them together.
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = std::move(handle);
    running_ = true;
    stopping_ = false;
    thread_ = std::thread(&MqttClient::Run, this);
    return true;
}

bool MqttClient::Pause(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate turns true once stopping_ is set, so the result is false when Stop ended the
    // wait and true when the time ran out.
    return !changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

void MqttClient::Run() {
    mosquitto* m = handle_->m;
    int retryS = kFirstRetryS;
    bool first = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
        }
        // Each attempt starts with a clean record. The callbacks that fill it in run inside
        // mosquitto_loop on this same thread.
        refusal_ = 0;
        attemptConnected_ = false;
        lastLibraryError_.clear();
        Log(kMqttDebug, "MQTT: connecting to " + BrokerName());
        // The first attempt passes the host, port and keep-alive, and later attempts reuse them
        // through reconnect.
        int rc = first ? mosquitto_connect_async(m, settings_.host.c_str(), settings_.port, settings_.keepAliveS)
                       : mosquitto_reconnect_async(m);
        // errno is kept right after each library call, before logging or locking can change it,
        // for TakeFailureReason.
        int savedErrno = errno;
        first = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            std::chrono::steady_clock::time_point stopDeadline{};
            for (;;) {
                // Each turn waits up to 1000 ms for network activity, so a stop request is seen
                // within about a second.
                rc = mosquitto_loop(m, 1000, 1);
                savedErrno = errno;
                std::lock_guard<std::mutex> lock(mutex_);
                // Any loop error ends the attempt, and the guard releases the lock as it goes out
                // of scope.
                if (rc != MOSQ_ERR_SUCCESS) break;
                if (stopping_) {
                    // The disconnect Stop asked for is on its way; bounded in
                    // case the broker no longer reads.
                    const auto now = std::chrono::steady_clock::now();
                    // The first turn that sees stopping_ sets a one-second deadline. The loop then
                    // ends once the socket is closed after the disconnect, or when the deadline
                    // passes.
                    if (stopDeadline == std::chrono::steady_clock::time_point{})
                        stopDeadline = now + std::chrono::seconds(1);
                    if (mosquitto_socket(m) < 0 || now > stopDeadline) break;
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared here as well as in HandleDisconnect, so it is false however the attempt
            // ended.
            connected_ = false;
            if (stopping_) break;
        }
        // Wakes Stop, whose wait ends once the connection is down.
        changed_.notify_all();
        const bool wasConnected = attemptConnected_;
        // A connection that was up starts the back-off afresh.
        if (wasConnected && refusal_ == 0) retryS = kFirstRetryS;
        const std::string wait = ", next attempt in " + std::to_string(retryS) + " s";
        if (refusal_ != 0) {
            Log(kMqttError, "MQTT: " + BrokerName() + " refused the connection: " + RefusalText(refusal_) + wait);
        } else if (wasConnected) {
            Log(kMqttWarning, "MQTT: connection lost: " + TakeFailureReason(rc, savedErrno) + wait);
        } else {
            Log(kMqttWarning, "MQTT: cannot connect to " + BrokerName() + ": " + TakeFailureReason(rc, savedErrno) + wait);
        }
        if (!Pause(retryS)) break;
        // The wait doubles after each failed attempt up to the cap: 1, 2, 4, 8, 16, then 30 s,
        // since 32 is cut to kLastRetryS.
        retryS = std::min(retryS * 2, kLastRetryS);
    }
    // This is reached only through a stop (the break at either check, or a false Pause), so any
    // waiter also sees the end.
    changed_.notify_all();
    Log(kMqttInfo, "MQTT: disconnected from " + BrokerName());
}

std::string MqttClient::TakeFailureReason(int rc, int savedErrno) {
    std::string reason;
    switch (rc) {
        case MOSQ_ERR_ERRNO:
            // MOSQ_ERR_ERRNO with errno 0 is read as the connection having been closed.
            reason = savedErrno ? std::strerror(savedErrno) : "the connection was closed";
            break;
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_TLS_HANDSHAKE:
            // The library's last logged error, if any, carries the TLS details.
            reason = lastLibraryError_.empty() ? "TLS handshake failed" : "TLS: " + lastLibraryError_;
            break;
        case MOSQ_ERR_EAI:
            reason = "cannot resolve the host name " + settings_.host;
            break;
        case MOSQ_ERR_KEEPALIVE:
            reason = "no answer from the broker within the keep-alive time";
            break;
        case MOSQ_ERR_CONN_LOST:
        case MOSQ_ERR_NO_CONN:
            reason = lastLibraryError_.empty() ? "the connection was closed" : lastLibraryError_;
            break;
        default:
            reason = Embedded(mosquitto_strerror(rc));
            break;
    }
    // The saved line is consumed so it cannot explain a later failure.
    lastLibraryError_.clear();
    return reason;
}

void MqttClient::HandleConnack(int code) {
    // A non-zero CONNACK code is kept for Run's log line. Nothing is subscribed, and no connected
    // handler runs.
    if (code != 0) {
        refusal_ = code;
        return;
    }
    attemptConnected_ = true;
    std::vector<std::string> patterns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        // The patterns are copied under the lock and subscribed after it is released, since no
        // library call is made under mutex_.
        patterns = patterns_;
    }
    changed_.notify_all();
    Log(kMqttInfo, "MQTT: connected to " + BrokerName());
    for (const auto& p : patterns) {
        const int rc = SubscribeOne(handle_->m, p);
        if (rc != MOSQ_ERR_SUCCESS)
            Log(kMqttWarning, "MQTT: cannot subscribe to " + p + ": " + Embedded(mosquitto_strerror(rc)));
    }
    // Runs after every subscription request has been sent, so a handler that publishes here does
    // so with the subscriptions renewed.
    if (onConnected_) onConnected_();
}

void MqttClient::HandleDisconnect() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
    }
    changed_.notify_all();
}

void MqttClient::HandleMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (onMessage_) onMessage_(topic, payload, retained);
}

void MqttClient::HandlePublished(int mid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Acks are recorded only while Stop waits, so acked_ does not grow with every ordinary
        // publish.
        if (!trackAcks_) return;
        acked_.insert(mid);
    }
    changed_.notify_all();
}

void MqttClient::HandleLibraryLog(int level, const char* text) {
    if (!text) return;
    // Only error lines are kept, for TakeFailureReason. Errors, warnings and notices go to the log
    // at debug level, and other levels are dropped.
    if (level & MOSQ_LOG_ERR) lastLibraryError_ = Embedded(text);
    if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING | MOSQ_LOG_NOTICE)) Log(kMqttDebug, std::string("MQTT library: ") + text);
}

bool MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!Connected()) return false;
    // A topic the library rejects for publishing, such as one with wildcards, is refused before
    // anything is sent.
    if (mosquitto_pub_topic_check(topic.c_str()) != MOSQ_ERR_SUCCESS) return false;
    // Sent at QoS 1 without keeping its message id. The result says only whether the library
    // accepted the message.
    return mosquitto_publish(handle_->m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::Subscribe(const std::string& pattern) {
    if (mosquitto_sub_topic_check(pattern.c_str()) != MOSQ_ERR_SUCCESS) return false;
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A pattern already remembered counts as success and is not subscribed again.
        if (std::find(patterns_.begin(), patterns_.end(), pattern) != patterns_.end()) return true;
        // Remembered before the connected check, so a connection that comes up later subscribes it
        // in HandleConnack.
        patterns_.push_back(pattern);
        connected = connected_;
    }
    // Not connected: the next connect subscribes.
    if (!connected) return true;
    return SubscribeOne(handle_->m, pattern) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void MqttClient::Stop(const std::vector<std::pair<std::string, std::string>>& lastRetained, int waitMs) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A second call, or one before Start, returns here.
        if (!running_) return;
        // Acks are tracked from before the first publish, so one that arrives at once is not
        // missed.
        trackAcks_ = true;
        acked_.clear();
    }
    std::vector<int> mids;
    if (Connected()) {
        // Each last message is published retained at QoS 1 and its message id collected, and a
        // failed publish is only logged. When not connected, nothing is published.
        for (const auto& [topic, payload] : lastRetained) {
            int mid = 0;
            if (mosquitto_publish(handle_->m, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                  true) == MOSQ_ERR_SUCCESS)
                mids.push_back(mid);
            else
                Log(kMqttWarning, "MQTT: cannot publish the last message on " + topic);
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto allAcked = [&] {
            return std::all_of(mids.begin(), mids.end(), [&](int mid) { return acked_.count(mid) != 0; });
        };
        // Waits at most waitMs (a negative value counts as zero), ending early once every
        // collected id is acknowledged or the connection drops.
        changed_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                          [&] { return !connected_ || allAcked(); });
        // Also warns when fewer ids than messages were collected. For example, with two messages
        // of which one failed to publish, one id against two messages warns. With no messages,
        // nothing is warned.
        if (mids.size() != lastRetained.size() || !allAcked())
            Log(kMqttWarning, "MQTT: the broker did not confirm the last messages");
        trackAcks_ = false;
        // stopping_ is set only after the wait, so Run keeps looping and delivering the acks
        // meanwhile.
        stopping_ = true;
    }
    // Wakes a Pause between attempts, so the thread exits without waiting out its back-off.
    changed_.notify_all();
    // Called without mutex_, since the library's callbacks take it. The clean disconnect keeps the
    // broker from sending the will.
    mosquitto_disconnect(handle_->m);
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // running_ is cleared only after the thread has finished.
    running_ = false;
}

}  // namespace bridge
