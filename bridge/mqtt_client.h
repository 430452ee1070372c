// The bridge's connection to an MQTT broker on libmosquitto: its own network
// thread that connects and reconnects by itself, QoS 1 publishing from any
// thread, subscriptions renewed on every reconnect, the last will and a clean
// end that leaves last retained messages behind.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bridge {

struct MqttSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1883;
    std::string clientId;          // required, unique per bridge
    std::string user, password;    // empty user: no login; the password is never logged
    std::string caFile;            // non-empty: TLS, the broker's certificate checked against it
    std::string certFile, keyFile;  // with caFile: the client's certificate, for a broker that asks for one
    std::string willTopic, willPayload;  // the connection's last will (retained, QoS 1) when set
    int keepAliveS = 30;
};

// Log levels of OnLog, as syslog numbers them.
enum MqttLogLevel { kMqttError = 3, kMqttWarning = 4, kMqttInfo = 6, kMqttDebug = 7 };

class MqttClient {
public:
    using OnConnected = std::function<void()>;  // after each (re)connect: subscriptions are back; re-publish here
    // `retained`: the broker kept the message, whether it arrives at a
    // (re)subscription or live (the client subscribes so that live messages
    // keep their retain flag).
    using OnMessage = std::function<void(const std::string& topic, const std::string& payload, bool retained)>;
    using OnLog = std::function<void(int level, const std::string& line)>;  // level: 3 error, 4 warning, 6 info, 7 debug

    // The first wait after a failed attempt; it doubles up to the second.
    static constexpr int kFirstRetryS = 1;
    static constexpr int kLastRetryS = 30;

    explicit MqttClient(MqttSettings settings);
    ~MqttClient();  // Stop() if running
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Before Start; they run on the client's own thread.
    void SetHandlers(OnConnected onConnected, OnMessage onMessage, OnLog onLog);

    // Starts the network thread, which connects and reconnects by itself
    // (waits of 1 s doubling up to 30 s). False only for settings it cannot
    // use (no client id, an unreadable CA file, a library failure), with the
    // reason in `error`.
    bool Start(std::string& error);

    // QoS 1, from any thread. False when not connected: the message is dropped
    // (OnConnected is where a caller publishes its state again).
    bool Publish(const std::string& topic, const std::string& payload, bool retain);

    // QoS 1; remembered and renewed on every reconnect. False for a pattern
    // that is not a valid topic filter.
    bool Subscribe(const std::string& pattern);

    bool Connected() const;

    // Clean end: publishes `lastRetained` (retained, QoS 1), waits up to
    // `waitMs` for the broker to acknowledge them, disconnects so that the
    // will is not sent, and joins the thread. Idempotent.
    void Stop(const std::vector<std::pair<std::string, std::string>>& lastRetained = {}, int waitMs = 2000);

    // "host:port", as the log lines name the broker.
    std::string BrokerName() const;

private:
    struct Callbacks;  // the library's C callbacks
    friend struct Callbacks;

    void Run();
    // Waits up to `seconds` unless Stop comes first; false when stopping.
    bool Pause(int seconds);
    void Log(int level, const std::string& line) const;
    void HandleConnack(int code);
    void HandleDisconnect();
    void HandleMessage(const std::string& topic, const std::string& payload, bool retained);
    void HandlePublished(int mid);
    void HandleLibraryLog(int level, const char* text);
    std::string TakeFailureReason(int rc, int savedErrno);

    const MqttSettings settings_;
    OnConnected onConnected_;
    OnMessage onMessage_;
    OnLog onLog_;

    struct Handle;  // owns the library's client
    std::unique_ptr<Handle> handle_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool stopping_ = false;
    bool connected_ = false;
    std::vector<std::string> patterns_;
    // While Stop waits for its last messages: the ones the broker acknowledged.
    bool trackAcks_ = false;
    std::set<int> acked_;

    // Network thread only.
    bool attemptConnected_ = false;  // the current attempt got through
    int refusal_ = 0;              // the broker's CONNACK code of the attempt, 0 when none
    std::string lastLibraryError_;  // the library's last error line (TLS details)
};

}  // namespace bridge
