// A real MQTT broker for tests: Debian's mosquitto with a configuration of its
// own in a temporary folder, on free loopback ports, optionally with a
// password file and a TLS listener; stopped by its PID only. And a small
// libmosquitto subscriber that collects the messages of a topic pattern.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/tick.h"
#include "support/child_process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace testsupport {

inline constexpr const char* kMosquittoProgram = "/usr/sbin/mosquitto";

struct BrokerOptions {
    // Non-empty: a password file with these users, and no anonymous login.
    std::vector<std::pair<std::string, std::string>> users;
    // Both set: a second listener (TlsPort) with this certificate and key.
    std::string certFile, keyFile;
    // With both: the TLS listener asks each client for a certificate this CA
    // signed, and refuses a client without one.
    std::string clientCaFile = {};
    // Retained messages kept across a Restart (saved at the broker's end).
    bool persistence = false;
};

// A free loopback TCP port at the time of asking (0 when none).
inline std::uint16_t FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

inline bool LoopbackPortAccepts(std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class MosquittoBroker {
public:
    explicit MosquittoBroker(BrokerOptions options = {}) : options_(std::move(options)) {}
    ~MosquittoBroker() { Stop(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static bool Available() { return access(kMosquittoProgram, X_OK) == 0; }

    // Starts the broker and waits (at most 10 s) until every listener takes
    // connections. The first start picks the ports; later starts keep them.
    bool Start() {
        if (pid_ > 0) return true;
        if (!WriteConfig()) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Launch()) return true;
            if (keepPorts_) return false;
            port_ = tlsPort_ = 0;  // another program took a port in between: new ones
            if (!WriteConfig()) return false;
        }
        return false;
    }

    // SIGTERM by PID, SIGKILL after 5 s.
    void Stop() {
        EndProcess(pid_);
        pid_ = -1;
    }

    // Stop, then Start on the same ports.
    bool Restart() {
        Stop();
        return Start();
    }

    std::uint16_t Port() const { return port_; }
    std::uint16_t TlsPort() const { return tlsPort_; }
    pid_t Pid() const { return pid_; }
    // Why the last Start failed.
    const std::string& Error() const { return error_; }
    std::string LogText() const { return dir_.exists("mosquitto.log") ? dir_.read("mosquitto.log") : ""; }

private:
    bool WriteConfig() {
        if (port_ == 0) port_ = FreeLoopbackPort();
        const bool tls = !options_.certFile.empty() && !options_.keyFile.empty();
        if (tls && tlsPort_ == 0) {
            do tlsPort_ = FreeLoopbackPort();
            while (tlsPort_ == port_);
        }
        if (port_ == 0 || (tls && tlsPort_ == 0)) {
            error_ = "no free loopback port";
            return false;
        }
        std::ostringstream conf;
        // As root the broker would change to the user "mosquitto", who cannot
        // read this private folder.
        if (const passwd* pw = getpwuid(getuid())) conf << "user " << pw->pw_name << "\n";
        conf << "per_listener_settings false\n"
             << "persistence " << (options_.persistence ? "true" : "false") << "\n"
             << "persistence_location " << dir_.path() << "/\n"
             << "log_dest file " << dir_.file("mosquitto.log") << "\n"
             << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
             << "listener " << port_ << " 127.0.0.1\n";
        if (tls) {
            conf << "listener " << tlsPort_ << " 127.0.0.1\n"
                 << "certfile " << options_.certFile << "\n"
                 << "keyfile " << options_.keyFile << "\n";
            if (!options_.clientCaFile.empty())
                conf << "cafile " << options_.clientCaFile << "\nrequire_certificate true\n";
        }
        if (options_.users.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            if (!passwordsWritten_) {
                for (std::size_t i = 0; i < options_.users.size(); ++i) {
                    std::vector<std::string> args{"-b"};
                    if (i == 0) args.insert(args.begin(), "-c");
                    args.insert(args.end(), {dir_.file("passwords"), options_.users[i].first, options_.users[i].second});
                    const ProgramRun run = RunProgramTo("/usr/bin/mosquitto_passwd", args);
                    if (run.status != 0) {
                        error_ = "mosquitto_passwd failed: " + run.err + run.out;
                        return false;
                    }
                }
                passwordsWritten_ = true;
            }
            conf << "allow_anonymous false\npassword_file " << dir_.file("passwords") << "\n";
        }
        dir_.write("mosquitto.conf", conf.str());
        return true;
    }

    bool Launch() {
        const std::string conf = dir_.file("mosquitto.conf");
        const std::string err = dir_.file("stderr");
        const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out < 0) {
            error_ = "cannot open " + err;
            return false;
        }
        // The broker gets SIGTERM should the test die first (an assertion that
        // aborts, a time-out kill), so no broker outlives its test.
        ChildOptions options;
        options.endWithTest = true;
        pid_ = StartChild(kMosquittoProgram, {"-c", conf}, kNullStream, out, out, options);
        close(out);
        if (pid_ < 0) {
            error_ = "cannot start mosquitto";
            return false;
        }
        const std::uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < 10000) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "mosquitto ended at start: " + dir_.read("stderr") + LogText();
                return false;
            }
            if (LoopbackPortAccepts(port_) && (tlsPort_ == 0 || LoopbackPortAccepts(tlsPort_))) {
                keepPorts_ = true;
                return true;
            }
            platform::SleepMs(20);
        }
        error_ = "mosquitto did not take connections within 10 s: " + LogText();
        Stop();
        return false;
    }

    BrokerOptions options_;
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0, tlsPort_ = 0;
    bool keepPorts_ = false;  // a start succeeded: Restart must keep the ports
    bool passwordsWritten_ = false;
    std::string error_;
};

struct MqttMessage {
    std::string topic, payload;
    bool retain = false;
    std::chrono::steady_clock::time_point at;  // when it came in
};

// Subscribes to `pattern` on a loopback broker (again after every reconnect)
// and keeps every message it receives; publishes too, for the other side of
// a test.
class MqttCollector {
public:
    MqttCollector(std::uint16_t port, std::string pattern, std::string user = "", std::string password = "")
        : port_(port), pattern_(std::move(pattern)), user_(std::move(user)), password_(std::move(password)) {}
    ~MqttCollector() {
        if (!m_) return;
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);  // forced, it would cancel the thread inside a lock
        mosquitto_destroy(m_);
    }
    MqttCollector(const MqttCollector&) = delete;
    MqttCollector& operator=(const MqttCollector&) = delete;

    // Connects and waits (at most 10 s) until the subscription holds.
    bool Start() {
        static std::once_flag once;
        std::call_once(once, [] { mosquitto_lib_init(); });
        static int serial = 0;
        const std::string id = "test-collector-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        m_ = mosquitto_new(id.c_str(), true, this);
        if (!m_) return false;
        if (!user_.empty()) mosquitto_username_pw_set(m_, user_.c_str(), password_.c_str());
        mosquitto_reconnect_delay_set(m_, 1, 1, false);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<MqttCollector*>(self)->pattern_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            auto* c = static_cast<MqttCollector*>(self);
            std::lock_guard<std::mutex> lock(c->mutex_);
            ++c->subscriptions_;
            c->changed_.notify_all();
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
            auto* c = static_cast<MqttCollector*>(self);
            MqttMessage got{msg->topic,
                            std::string(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen)),
                            msg->retain, std::chrono::steady_clock::now()};
            std::lock_guard<std::mutex> lock(c->mutex_);
            c->messages_.push_back(std::move(got));
            c->changed_.notify_all();
        });
        mosquitto_publish_callback_set(m_, [](mosquitto*, void* self, int) {
            auto* c = static_cast<MqttCollector*>(self);
            std::lock_guard<std::mutex> lock(c->mutex_);
            ++c->acks_;
            c->changed_.notify_all();
        });
        if (mosquitto_connect_async(m_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS) return false;
        if (mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return subscriptions_ > 0; });
    }

    // Subscriptions acknowledged so far (one more after each reconnect).
    int Subscriptions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscriptions_;
    }

    // QoS 1; waits (at most 5 s) for the broker's acknowledgement.
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
        int before = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            before = acks_;
        }
        if (mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                              retain) != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return acks_ > before; });
    }

    std::vector<MqttMessage> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

    // The first message (counting from the `from`-th) on `topic` that
    // `match` accepts (any when empty), waiting at most `limitMs` for it.
    std::optional<MqttMessage> WaitFor(const std::string& topic, std::uint32_t limitMs = 5000,
                                       const std::function<bool(const MqttMessage&)>& match = {},
                                       std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<MqttMessage> found;
        changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
            for (std::size_t i = from; i < messages_.size(); ++i) {
                if (messages_[i].topic == topic && (!match || match(messages_[i]))) {
                    found = messages_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The first message on `topic` with exactly this payload.
    std::optional<MqttMessage> WaitForPayload(const std::string& topic, const std::string& payload,
                                              std::uint32_t limitMs = 5000) {
        return WaitFor(topic, limitMs, [&](const MqttMessage& m) { return m.payload == payload; });
    }

private:
    std::uint16_t port_;
    std::string pattern_, user_, password_;
    mosquitto* m_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MqttMessage> messages_;
    int subscriptions_ = 0;
    int acks_ = 0;
};

}  // namespace testsupport
