// Window tests on a real X server with a window manager: the session is
// started before the test program's QApplication and points Qt at it, and
// the X server is asked where a window really is.
#pragma once
#include <gtest/gtest.h>

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "support/x11_session.h"

namespace testsupport {

class X11Environment final : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        if (!session_.Start(error)) {
            error_ = error;
            return;
        }
        setenv("DISPLAY", session_.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void TearDown() override { session_.Stop(); }

    const std::string& Error() const { return error_; }
    X11Session& Session() { return session_; }

private:
    X11Session session_;
    std::string error_;
};

// The one session of the test program, set up before any test runs.
inline X11Environment& X11() {
    static X11Environment* const environment = [] {
        auto* e = new X11Environment;
        ::testing::AddGlobalTestEnvironment(e);  // GoogleTest owns it
        return e;
    }();
    return *environment;
}

// Where the X server has a window's client area, in root coordinates (xwininfo).
inline std::optional<QRect> ServerGeometry(unsigned long windowId) {
    const auto out = RunTool({"xwininfo", "-id", std::to_string(windowId)}, X11().Session().Env());
    if (!out) return std::nullopt;
    auto number = [&](const char* label) -> std::optional<int> {
        const std::regex re(std::string(label) + R"(:\s*(-?\d+))");
        std::smatch m;
        if (!std::regex_search(*out, m, re)) return std::nullopt;
        return std::stoi(m[1].str());
    };
    const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
    const auto w = number("Width"), h = number("Height");
    if (!x || !y || !w || !h) return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

// The frame the window manager put around a window (_NET_FRAME_EXTENTS:
// left, right, top, bottom), or none while it has not said.
inline std::optional<QMargins> ServerFrame(unsigned long windowId) {
    const auto out =
        RunTool({"xprop", "-id", std::to_string(windowId), "_NET_FRAME_EXTENTS"}, X11().Session().Env());
    if (!out) return std::nullopt;
    std::smatch m;
    if (!std::regex_search(*out, m, std::regex(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))"))) return std::nullopt;
    return QMargins(std::stoi(m[1].str()), std::stoi(m[3].str()), std::stoi(m[2].str()), std::stoi(m[4].str()));
}

}  // namespace testsupport
