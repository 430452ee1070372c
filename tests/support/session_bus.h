// A private session D-Bus for a test: dbus-daemon started with a minimal
// session configuration (no service activation, so nothing of the machine's
// own starts on it), listening in a temporary folder, stopped by its PID.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/child_end.h"

namespace testsupport {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() { Stop(); }

    // Starts the daemon with its socket in `folder`; false (with Error())
    // when it did not print its address within 10 s.
    bool Start(const std::string& folder) {
        const std::string config = folder + "/session.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:dir="
                              << folder
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return Fail("no pipe");
        ChildOptions options;
        options.searchPath = true;
        pid_ = StartChild("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"}, kSameStream,
                          out[1], kSameStream, options);
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            return Fail("dbus-daemon did not start (is it installed?)");
        }
        const std::string text = ReadFirstLine(out[0], 10000);
        close(out[0]);
        address_ = text.substr(0, text.find('\n'));
        if (address_.rfind("unix:", 0) != 0) return Fail("dbus-daemon printed no address: " + text);
        return true;
    }

    // Ends the daemon (SIGTERM, SIGKILL after 5 s) and reaps it.
    void Stop() { (void)EndChild(pid_); }

    const std::string& Address() const { return address_; }
    const std::string& Error() const { return error_; }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        Stop();
        return false;
    }

    pid_t pid_ = -1;
    std::string address_;
    std::string error_;
};

}  // namespace testsupport
