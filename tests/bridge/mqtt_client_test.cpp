// The MQTT client against a real mosquitto on loopback: round trips, retained
// messages, the will, reconnects, logins, TLS and the clean end.
#include "bridge/mqtt_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/program_run.h"
#include "support/tcp_listener.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

using bridge::MqttClient;
using bridge::MqttSettings;
using testsupport::MosquittoBroker;
using testsupport::MqttCollector;
using testsupport::WaitUntil;

namespace {

// What the client reports through its handlers.
struct Recorder {
    // The handlers fill log and messages while the test body reads them inside WaitUntil loops, so
    // both are touched only under this mutex. connects is an atomic instead, so it can be read
    // without the lock.
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> log;
    struct Message {
        std::string topic, payload;
        bool retained;
    };
    std::vector<Message> messages;
    std::atomic<int> connects{0};

    // SetHandlers takes the connect, message and log handlers in that order. Each captures this,
    // so every test declares the Recorder before the client; the client is then destroyed first.
    void Attach(MqttClient& client) {
        client.SetHandlers([this] { ++connects; },
                           [this](const std::string& t, const std::string& p, bool r) {
                               std::lock_guard<std::mutex> lock(mutex);
                               messages.push_back({t, p, r});
                           },
                           [this](int level, const std::string& line) {
                               std::lock_guard<std::mutex> lock(mutex);
                               log.emplace_back(level, line);
                           });
    }
    // Log lines that contain `part`.
    int LogCount(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        // This counts matching lines, not occurrences: the comparison's bool adds 0 or 1.
        for (const auto& [level, line] : log) n += line.find(part) != std::string::npos;
        return n;
    }
    std::string LogText() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        for (const auto& [level, line] : log) text += std::to_string(level) + " " + line + "\n";
        return text;
    }
    // True when Flag found the pair, whatever its retain flag.
    bool Received(const std::string& topic, const std::string& payload) { return Flag(topic, payload) >= 0; }
    // The retain flag of the first such message: 1 or 0, -1 when none came.
    int Flag(const std::string& topic, const std::string& payload) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& m : messages)
            if (m.topic == topic && m.payload == payload) return m.retained ? 1 : 0;
        return -1;
    }
};

// Only host, port and client id are set here; tests add login, TLS or will fields to the returned
// copy.
MqttSettings Local(std::uint16_t port, const std::string& id) {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.clientId = id;
    return s;
}

class MqttClientTest : public ::testing::Test {
protected:
    // Every test here needs the mosquitto program, so each one is skipped, not failed, where it is
    // missing.
    void SetUp() override {
        if (!MosquittoBroker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    }
};

TEST_F(MqttClientTest, PublishesSubscribesAndKeepsRetainedMessages) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error();
    MqttCollector watcher(broker.Port(), "rt/#");
    ASSERT_TRUE(watcher.Start());

    Recorder rec;
    MqttClient client(Local(broker.Port(), "rt-client"));
    rec.Attach(client);
    ASSERT_TRUE(client.Subscribe("cmd/+/set"));  // before Start: subscribed on connect
    // MQTT allows '#' only as the last level of a filter, so Subscribe refuses this one.
    EXPECT_FALSE(client.Subscribe("cmd/#/bad"));
    std::string error;
    ASSERT_TRUE(client.Start(error)) << error;
    // The connect handler runs last, after the link is marked up, the
    // connection logged and the subscriptions sent: wait for it, not for
    // Connected(), which turns true before them.
    ASSERT_TRUE(WaitUntil([&] { return rec.connects.load() > 0; }, 10000)) << rec.LogText();
    EXPECT_TRUE(client.Connected());
    // Exactly one connect: the first attempt succeeded and the handler ran once for it.
    EXPECT_EQ(rec.connects.load(), 1);
    EXPECT_EQ(rec.LogCount("MQTT: connected to 127.0.0.1:" + std::to_string(broker.Port())), 1) << rec.LogText();

    // Wildcards belong to subscriptions only, so Publish refuses a topic that contains '+'.
    EXPECT_FALSE(client.Publish("rt/+", "wildcards are not topics", false));
    ASSERT_TRUE(client.Publish("rt/live", "{\"a\":1}", false));
    // The explicit length 7 keeps the NUL and the bytes after it, so the check below proves the
    // payload travels as bytes, not as a C string.
    ASSERT_TRUE(client.Publish("rt/kept", std::string("bin\0ary", 7), true));
    const auto live = watcher.WaitFor("rt/live");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->payload, "{\"a\":1}");
    EXPECT_FALSE(live->retain);
    ASSERT_TRUE(watcher.WaitFor("rt/kept"));

    // A subscriber that comes later gets the retained one only, whole.
    MqttCollector late(broker.Port(), "rt/#");
    ASSERT_TRUE(late.Start());
    const auto kept = late.WaitFor("rt/kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, std::string("bin\0ary", 7));
    EXPECT_TRUE(kept->retain);
    // The non-retained message is not replayed, so waiting 300 ms for it must come back empty.
    EXPECT_FALSE(late.WaitFor("rt/live", 300));

    // Commands come in on the subscribed pattern only.
    ASSERT_TRUE(watcher.Publish("cmd/7/set", "close"));
    ASSERT_TRUE(watcher.Publish("cmd/7/other", "ignored"));
    EXPECT_TRUE(WaitUntil([&] { return rec.Received("cmd/7/set", "close"); }, 5000));
    // This gives the unsubscribed message time to arrive, so its absence below means it was
    // filtered out, not merely late.
    platform::SleepMs(200);
    EXPECT_FALSE(rec.Received("cmd/7/other", "ignored"));
    EXPECT_EQ(rec.Flag("cmd/7/set", "close"), 0);
    // The retain flag reaches the handler: on a message published retained
    // while subscribed, and on one the broker hands over at a subscription.
    ASSERT_TRUE(watcher.Publish("cmd/8/set", "open", true));
    EXPECT_TRUE(WaitUntil([&] { return rec.Flag("cmd/8/set", "open") == 1; }, 5000)) << rec.Flag("cmd/8/set", "open");
    ASSERT_TRUE(watcher.Publish("cmd/9/set", "late", true));
    // The client subscribes while it is connected, and cmd/9/set is already retained, so the
    // broker sends it at once with the retain flag set.
    ASSERT_TRUE(client.Subscribe("cmd/9/#"));
    EXPECT_TRUE(WaitUntil([&] { return rec.Flag("cmd/9/set", "late") == 1; }, 5000)) << rec.Flag("cmd/9/set", "late");
    // Stop ends the link: Connected turns false and Publish returns false instead of queuing the
    // message.
    client.Stop();
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.Publish("rt/live", "after the end", false));
    client.Stop();  // idempotent
}

// Start checks the settings before it tries any connection, and no broker is started here. Each
// case must fail with an error that names its reason.
TEST_F(MqttClientTest, StartRefusesSettingsItCannotUse) {
    testsupport::TempDir dir;
    dir.write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    // Mode 0 leaves the file present but unreadable, which keeps the unreadable case apart from
    // the missing one.
    chmod(dir.file("ca.pem").c_str(), 0);
    struct Case {
        const char* what;
        MqttSettings settings;
        std::string reason;
    };
    MqttSettings noId = Local(1883, "");
    MqttSettings missingCa = Local(1883, "x");
    missingCa.caFile = dir.file("missing.pem");
    MqttSettings badWill = Local(1883, "x");
    badWill.willTopic = "a/#";
    // Each reason is a substring expected in the error: the words client id, the offending path,
    // or the offending topic.
    std::vector<Case> cases{{"no client id", noId, "client id"},
                            {"missing CA file", missingCa, missingCa.caFile},
                            {"will topic with a wildcard", badWill, "a/#"}};
    if (geteuid() != 0) {  // the superuser reads any file
        MqttSettings unreadableCa = Local(1883, "x");
        unreadableCa.caFile = dir.file("ca.pem");
        cases.push_back({"unreadable CA file", unreadableCa, unreadableCa.caFile});
    }
    for (const Case& c : cases) {
        MqttClient client(c.settings);
        std::string error;
        EXPECT_FALSE(client.Start(error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(MqttClientTest, RetriesWithGrowingWaitsUntilTheBrokerAppears) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error();
    broker.Stop();  // its port is known and free now

    Recorder rec;
    MqttClient client(Local(broker.Port(), "late-broker"));
    rec.Attach(client);
    std::string error;
    ASSERT_TRUE(client.Start(error)) << error;
    // Every refused attempt logs this prefix, followed by the system's error text and the next
    // wait.
    const std::string refused = "MQTT: cannot connect to 127.0.0.1:" + std::to_string(broker.Port()) + ": ";
    // A logged 2 s wait means two attempts have failed. Each wait below must appear exactly once,
    // so the waits grew from 1 s to 2 s.
    ASSERT_TRUE(WaitUntil([&] { return rec.LogCount("next attempt in 2 s") > 0; }, 10000)) << rec.LogText();
    EXPECT_EQ(rec.LogCount(refused + "Connection refused, next attempt in 1 s"), 1) << rec.LogText();
    EXPECT_EQ(rec.LogCount(refused + "Connection refused, next attempt in 2 s"), 1) << rec.LogText();
    // With no link, Publish fails at once instead of holding the message.
    EXPECT_FALSE(client.Publish("x/y", "dropped", false));

    ASSERT_TRUE(broker.Start()) << broker.Error();
    // The broker comes back on the same port, so a later retry connects. 15 s covers the grown
    // waits.
    EXPECT_TRUE(WaitUntil([&] { return rec.connects.load() > 0; }, 15000)) << rec.LogText();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(rec.connects.load(), 1);

    // A connection that was up starts the back-off again from the first
    // wait, not from where the failed attempts before it had left it.
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return rec.LogCount("MQTT: connection lost: ") > 0; }, 10000)) << rec.LogText();
    // This takes the first connection-lost line under the recorder's mutex. If there is none it
    // returns an empty string, which then fails the check below.
    const std::string lost = [&] {
        std::lock_guard<std::mutex> lock(rec.mutex);
        for (const auto& [level, line] : rec.log)
            if (line.find("MQTT: connection lost: ") != std::string::npos) return line;
        return std::string();
    }();
    EXPECT_NE(lost.find("next attempt in 1 s"), std::string::npos) << rec.LogText();
}

TEST_F(MqttClientTest, ReconnectsAfterABrokerRestartWithItsSubscriptions) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error();
    Recorder rec;
    MqttClient client(Local(broker.Port(), "restart-client"));
    rec.Attach(client);
    ASSERT_TRUE(client.Subscribe("re/cmd"));
    std::string error;
    ASSERT_TRUE(client.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return rec.connects.load() == 1; }, 10000)) << rec.LogText();

    // The restart keeps the port, so the client's own retries bring the link back. connects
    // reaching 2 proves the connect handler ran again.
    ASSERT_TRUE(broker.Restart()) << broker.Error();
    ASSERT_TRUE(WaitUntil([&] { return rec.connects.load() == 2 && client.Connected(); }, 15000)) << rec.LogText();
    EXPECT_EQ(rec.LogCount("MQTT: connection lost: "), 1) << rec.LogText();
    // Exactly one line in the whole log names a 1 s wait, the one logged with the lost connection.
    EXPECT_EQ(rec.LogCount("next attempt in 1 s"), 1) << rec.LogText();

    // The broker kept nothing (no persistence): the subscription is the
    // client's own renewal.
    MqttCollector other(broker.Port(), "re/#");
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(other.Publish("re/cmd", "again"));
    EXPECT_TRUE(WaitUntil([&] { return rec.Received("re/cmd", "again"); }, 5000)) << rec.LogText();
    // Publishing works again on the renewed link, as the other client confirms.
    EXPECT_TRUE(client.Publish("re/state", "back", false));
    EXPECT_TRUE(other.WaitForPayload("re/state", "back"));
}

TEST_F(MqttClientTest, LogsInWithAPasswordThatNeverShowsInTheLog) {
    // The broker takes one user with this password, and it has no certificate or key files.
    MosquittoBroker broker({{{"bridge", "Pa55-right"}}, "", ""});
    ASSERT_TRUE(broker.Start()) << broker.Error();

    MqttSettings good = Local(broker.Port(), "login-good");
    good.user = "bridge";
    good.password = "Pa55-right";
    Recorder rightRec;
    MqttClient right(good);
    rightRec.Attach(right);
    std::string error;
    ASSERT_TRUE(right.Start(error)) << error;
    EXPECT_TRUE(WaitUntil([&] { return right.Connected(); }, 10000)) << rightRec.LogText();

    MqttSettings bad = good;
    bad.clientId = "login-bad";
    bad.password = "Wr0ng-pass";
    Recorder wrongRec;
    MqttClient wrong(bad);
    wrongRec.Attach(wrong);
    ASSERT_TRUE(wrong.Start(error)) << error;
    // Refused with the reason, and tried again.
    const std::string refused = "MQTT: 127.0.0.1:" + std::to_string(broker.Port()) + " refused the connection: ";
    // Two refusal lines show that the client tried again after the broker refused it, instead of
    // giving up.
    ASSERT_TRUE(WaitUntil([&] { return wrongRec.LogCount(refused) >= 2; }, 10000)) << wrongRec.LogText();
    // The broker's refusal code becomes a hint in words, and the first retry waits 1 s.
    EXPECT_EQ(wrongRec.LogCount("not authorised (check the user name and password), next attempt in 1 s"), 1) << wrongRec.LogText();
    EXPECT_FALSE(wrong.Connected());
    // A refused login never counts as a connection, so the connect handler stays silent.
    EXPECT_EQ(wrongRec.connects.load(), 0);
    // Both clients are stopped before the logs are read, so no line arrives after the check.
    right.Stop();
    wrong.Stop();
    for (Recorder* rec : {&rightRec, &wrongRec}) {
        const std::string text = rec->LogText();
        // Neither password may appear in either client's log, whether the login was accepted or
        // refused.
        EXPECT_EQ(text.find("Pa55-right"), std::string::npos) << text;
        EXPECT_EQ(text.find("Wr0ng-pass"), std::string::npos) << text;
    }
}

TEST_F(MqttClientTest, StopLeavesTheLastMessagesRetainedAndNoWill) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error();
    MqttCollector watcher(broker.Port(), "site/#");
    ASSERT_TRUE(watcher.Start());

    MqttSettings s = Local(broker.Port(), "stop-client");
    // The will is handed to the broker at connect. The broker publishes it only when the link ends
    // without a clean disconnect.
    s.willTopic = "site/bridge/availability";
    s.willPayload = "will";
    Recorder rec;
    MqttClient client(s);
    rec.Attach(client);
    std::string error;
    ASSERT_TRUE(client.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return client.Connected(); }, 10000)) << rec.LogText();
    ASSERT_TRUE(client.Publish("site/bridge/availability", "online", true));
    ASSERT_TRUE(client.Publish("site/17/availability", "online", true));
    ASSERT_TRUE(watcher.WaitForPayload("site/17/availability", "online"));

    // Stop publishes each given pair before it disconnects. No did-not-confirm line means the
    // broker acknowledged all of them.
    client.Stop({{"site/bridge/availability", "offline"}, {"site/17/availability", "offline"}});
    EXPECT_EQ(rec.LogCount("did not confirm"), 0) << rec.LogText();
    EXPECT_EQ(rec.LogCount("MQTT: disconnected from"), 1) << rec.LogText();

    // A subscriber that comes after the end sees what the broker kept: offline on both topics,
    // retained.
    MqttCollector later(broker.Port(), "site/#");
    ASSERT_TRUE(later.Start());
    for (const char* topic : {"site/bridge/availability", "site/17/availability"}) {
        const auto last = later.WaitFor(topic);
        ASSERT_TRUE(last) << topic;
        EXPECT_EQ(last->payload, "offline") << topic;
        EXPECT_TRUE(last->retain) << topic;
    }
    // A clean end is not a lost connection: the broker keeps the will.
    EXPECT_FALSE(watcher.WaitForPayload("site/bridge/availability", "will", 500));
}

// The client runs in a child that dies without a word; the broker publishes
// the will. Forked before this process starts any thread of its own.
TEST_F(MqttClientTest, TheWillIsPublishedWhenTheProcessDies) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error();
    // ready carries one byte from the child to the parent once the client is up; go carries one
    // back to let the child end.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = testsupport::StartInChild([&] {
        // Each side closes the pipe ends it does not use.
        close(ready[0]);
        close(go[1]);
        MqttSettings s = Local(broker.Port(), "dying-client");
        s.willTopic = "will/bridge/availability";
        s.willPayload = "offline";
        auto* client = new MqttClient(s);  // never destroyed: the process dies
        std::string error;
        // Each failing step gives its own exit status, so the parent's status message shows which
        // step failed in the child.
        if (!client->Start(error)) return 2;
        if (!WaitUntil([&] { return client->Connected(); }, 10000)) return 3;
        if (!client->Publish("will/bridge/availability", "online", true)) return 4;
        if (write(ready[1], "r", 1) != 1) return 5;
        pollfd p{go[0], POLLIN, 0};
        // The child waits at most 20 s for go, then returns without stopping the client. Its link
        // ends with no disconnect, and the broker sends the will.
        poll(&p, 1, 20000);
        return 0;
    });
    ASSERT_GE(child, 0);
    close(ready[1]);
    close(go[0]);
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    // A 15 s timeout or a failed read both leave the child counted as not ready.
    const bool childReady = poll(&p, 1, 15000) == 1 && read(ready[0], &c, 1) == 1;
    if (!childReady) {
        // The child is killed so it does not outlive the failed test.
        const std::optional<int> status = testsupport::EndChild(child, SIGKILL, 5000);
        FAIL() << "the child did not connect; its status " << status.value_or(-1);
    }
    // The watcher subscribes after the child published, so it receives online as the retained
    // message.
    MqttCollector watcher(broker.Port(), "will/#");
    ASSERT_TRUE(watcher.Start());
    EXPECT_TRUE(watcher.WaitForPayload("will/bridge/availability", "online"));
    // This lets the child end.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    const std::optional<int> status = testsupport::WaitForEnd(child, 20000);
    ASSERT_TRUE(status.has_value()) << "the child did not end";
    // Exit status 0 means every step in the child succeeded before it ended.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    close(ready[0]);
    close(go[1]);

    // The will replaces online on the topic. A later subscriber still finds offline retained,
    // which shows the will was set to retain.
    const auto will = watcher.WaitForPayload("will/bridge/availability", "offline", 10000);
    ASSERT_TRUE(will);
    MqttCollector later(broker.Port(), "will/#");
    ASSERT_TRUE(later.Start());
    const auto kept = later.WaitFor("will/bridge/availability");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
    EXPECT_TRUE(kept->retain);
}

// Certificates for TLS: a CA, a broker and a client certificate it signed,
// and a second CA that signed nothing.
class MqttTlsTest : public MqttClientTest {
protected:
    // GTEST_SKIP in the base SetUp only leaves that function, so IsSkipped stops this one before
    // it makes certificates.
    void SetUp() override {
        MqttClientTest::SetUp();
        if (IsSkipped()) return;
        if (!testsupport::TestCertificates::Available()) GTEST_SKIP() << "openssl is not installed";
        std::string error;
        ASSERT_TRUE(certs_.Make(error)) << error;
    }
    std::string File(const std::string& name) const { return certs_.File(name); }
    testsupport::TestCertificates certs_;
};

TEST_F(MqttTlsTest, ChecksTheBrokerCertificateAgainstTheCaFile) {
    // The broker serves TLS on TlsPort with its own certificate. Port stays plain, and that is
    // where the watcher connects.
    MosquittoBroker broker({{}, File("server.crt"), File("server.key")});
    ASSERT_TRUE(broker.Start()) << broker.Error();
    MqttCollector watcher(broker.Port(), "tls/#");
    ASSERT_TRUE(watcher.Start());

    MqttSettings trusted = Local(broker.TlsPort(), "tls-good");
    trusted.caFile = File("ca.crt");
    Recorder goodRec;
    MqttClient good(trusted);
    goodRec.Attach(good);
    std::string error;
    ASSERT_TRUE(good.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return good.Connected(); }, 10000)) << goodRec.LogText();
    ASSERT_TRUE(good.Publish("tls/state", "over TLS", false));
    EXPECT_TRUE(watcher.WaitForPayload("tls/state", "over TLS"));

    MqttSettings stranger = trusted;
    stranger.clientId = "tls-bad";
    // other.crt is the CA that signed nothing, so the broker's certificate fails verification and
    // the client only logs and retries.
    stranger.caFile = File("other.crt");
    Recorder badRec;
    MqttClient bad(stranger);
    badRec.Attach(bad);
    ASSERT_TRUE(bad.Start(error)) << error;
    // A failure in the handshake logs a line whose text after the address starts with TLS.
    const std::string refused = "MQTT: cannot connect to 127.0.0.1:" + std::to_string(broker.TlsPort()) + ": TLS";
    ASSERT_TRUE(WaitUntil([&] { return badRec.LogCount(refused) >= 1; }, 10000)) << badRec.LogText();
    EXPECT_GE(badRec.LogCount("certificate verify failed"), 1) << badRec.LogText();
    EXPECT_FALSE(bad.Connected());
    EXPECT_EQ(badRec.connects.load(), 0);

    // Plain MQTT on the TLS port does not get through either.
    Recorder plainRec;
    // With no CA file the client speaks plain MQTT to the TLS port. It never connects but keeps
    // trying.
    MqttClient plain(Local(broker.TlsPort(), "tls-plain"));
    plainRec.Attach(plain);
    ASSERT_TRUE(plain.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return plainRec.LogCount("next attempt") >= 1; }, 10000)) << plainRec.LogText();
    EXPECT_EQ(plainRec.connects.load(), 0);
}

// A broker that asks for the client's certificate takes the bridge with the
// one its CA signed, and no client without one.
TEST_F(MqttTlsTest, ShowsTheClientCertificateToABrokerThatAsksForIt) {
    // The fourth entry is the CA the broker checks client certificates against, so a client
    // without one is turned away.
    MosquittoBroker broker({{}, File("server.crt"), File("server.key"), File("ca.crt")});
    ASSERT_TRUE(broker.Start()) << broker.Error();
    MqttCollector watcher(broker.Port(), "tls/#");
    ASSERT_TRUE(watcher.Start());

    MqttSettings withCert = Local(broker.TlsPort(), "tls-cert");
    withCert.caFile = File("ca.crt");
    withCert.certFile = File("client.crt");
    withCert.keyFile = File("client.key");
    Recorder goodRec;
    MqttClient good(withCert);
    goodRec.Attach(good);
    std::string error;
    ASSERT_TRUE(good.Start(error)) << error;
    // The broker's own log is added too, since a refused client certificate shows there.
    ASSERT_TRUE(WaitUntil([&] { return good.Connected(); }, 10000)) << goodRec.LogText() << broker.LogText();
    ASSERT_TRUE(good.Publish("tls/state", "with a certificate", false));
    EXPECT_TRUE(watcher.WaitForPayload("tls/state", "with a certificate"));

    MqttSettings without = withCert;
    without.clientId = "tls-no-cert";
    // Without a certificate and key the broker turns the handshake down, and the client only logs
    // the failure and retries.
    without.certFile.clear();
    without.keyFile.clear();
    Recorder badRec;
    MqttClient bad(without);
    badRec.Attach(bad);
    ASSERT_TRUE(bad.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return badRec.LogCount("next attempt") >= 1; }, 10000)) << badRec.LogText();
    EXPECT_FALSE(bad.Connected());
    EXPECT_EQ(badRec.connects.load(), 0);
}

}  // namespace
