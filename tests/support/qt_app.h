// The one QApplication of a window test program, made on first use and
// destroyed when GoogleTest tears its environments down: Qt's objects must go
// before the process's exit handlers tear Qt's own globals down.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace testsupport {

class QtAppEnvironment final : public ::testing::Environment {
public:
    QApplication& App() {
        if (!app_) app_ = std::make_unique<QApplication>(argc_, argv_);
        return *app_;
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[14] = "brenvolt-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

inline QApplication& QtApp() {
    // GoogleTest owns the environment once it is added.
    static QtAppEnvironment* const environment = [] {
        auto made = std::make_unique<QtAppEnvironment>();
        QtAppEnvironment* raw = made.get();
        ::testing::AddGlobalTestEnvironment(made.release());
        return raw;
    }();
    return environment->App();
}

}  // namespace testsupport
