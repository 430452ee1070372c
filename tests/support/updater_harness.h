// Driving the updater's worker thread in a test: a view that records every
// report in order (with hooks that run inside the progress reports, while
// the update waits for them), and a fixture that starts the thread.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/worker_fixture.h"
#include "firmware/package.h"
#include "updater/updater_thread.h"

namespace testsupport {

class RecordingUpdaterView : public updater::IUpdaterView {
public:
    void ShowStatus(transport::LinkStatus status) override {
        statuses.push_back(status);
        events.push_back("status " + std::to_string(static_cast<int>(status)));
    }
    void ShowStatusNote(transport::LinkStatus, const std::string& note) override { notes.push_back(note); }
    void ShowInfo(bool ok, const protocol::DeviceRecord& info) override {
        if (ok) infos.push_back(info);
        events.push_back(ok ? "info" : "no info");
    }
    void DeviceLost() override { events.push_back("lost"); }
    void StartProgress(const std::string& text, int maximum) override {
        starts.emplace_back(text, maximum);
        events.push_back("start");
        if (onStart) onStart();
    }
    void SetProgress(int position) override {
        progress.push_back(position);
        if (onProgress) onProgress(position);
    }
    void ShowResult(const std::string& text, bool ok) override {
        results.push_back(text);
        resultsOk.push_back(ok);
        events.push_back("result");
    }
    void AddDebugText(const std::string& text) override { texts.push_back(text); }
    void ShowController(std::uint8_t address, std::uint32_t serial) override {
        controllers.emplace_back(address, serial);
        if (onController) onController(address, serial);
    }

    bool HasText(const std::string& text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::vector<transport::LinkStatus> statuses;
    std::vector<std::string> notes;  // beside the statuses, in order
    std::vector<std::string> events;
    std::vector<protocol::DeviceRecord> infos;
    std::vector<std::pair<std::string, int>> starts;
    std::vector<int> progress;
    std::vector<std::string> results;
    std::vector<bool> resultsOk;  // beside each result: success or failure
    std::vector<std::string> texts;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> controllers;  // address, serial
    std::function<void(std::uint8_t, std::uint32_t)> onController;   // inside ShowController
    std::function<void()> onStart;              // inside StartProgress
    std::function<void(int)> onProgress;        // inside SetProgress
};

class UpdaterThreadFixture : public WorkerThreadFixture<RecordingUpdaterView, updater::UpdaterThread> {
protected:
    void Start(const transport::LinkSettings& params) {
        Launch(std::make_unique<updater::UpdaterThread>(&view, params, &queue));
    }
    bool UntilResults(std::size_t count, std::uint32_t limit = kLong) {
        return Until([&] { return view.results.size() >= count; }, limit);
    }
    // Queues `image` as the window does: scrambled for the boot loader.
    bool Queue(const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> wire = firmware::ImageForBootLoader(image);
        return thread->QueueUpdate(wire.data(), static_cast<std::uint32_t>(wire.size()));
    }
};

}  // namespace testsupport
