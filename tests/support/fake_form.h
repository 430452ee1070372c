// A window reduced to what the settings code sees of it: a name and bounds.
#pragma once
#include <string>

#include "settings/form_bounds.h"

namespace testsupport {

struct FakeForm : settings::IFormBounds {
    std::string name = "FormSetup";
    int left = 0, top = 0, width = 400, height = 300;

    std::string Name() const override { return name; }
    int Left() const override { return left; }
    int Top() const override { return top; }
    int Width() const override { return width; }
    int Height() const override { return height; }
    void SetLeft(int v) override { left = v; }
    void SetTop(int v) override { top = v; }
    void SetWidth(int v) override { width = v; }
    void SetHeight(int v) override { height = v; }
};

}  // namespace testsupport
