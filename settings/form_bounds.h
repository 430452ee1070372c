// The little a settings function needs to know of a window: its component
// name and its outer bounds. The Qt forms implement it; tests use a plain struct.
#pragma once
#include <string>

class IFormBounds {
public:
    virtual ~IFormBounds() = default;
    virtual std::string Name() const = 0;  // component name, also the INI section
    virtual int Left() const = 0;
    virtual int Top() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetLeft(int v) = 0;
    virtual void SetTop(int v) = 0;
    virtual void SetWidth(int v) = 0;
    virtual void SetHeight(int v) = 0;
};
