// The little a settings function needs to know of a window: its component
// name and its bounds. The Qt forms implement it; tests use a plain struct.
//
// Left, Top, Width and Height are the client area's (the window without the
// frame the window manager draws around it), in desktop coordinates: they are
// known exactly whether or not the frame is known yet, so a window put back
// where its bounds say stays there over any number of reopenings. Of a
// maximised window they are its normal (restored) bounds.
#pragma once
#include <string>

namespace settings {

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

    // How far the frame reaches left of and above the client area (the
    // title bar's height above it), so the desktop check can keep the
    // title bar on the desktop. 0 for a window without frame.
    virtual int FrameLeft() const { return 0; }
    virtual int FrameTop() const { return 0; }

    // A window that can be maximised keeps that state beside its bounds.
    virtual bool CanMaximize() const { return false; }
    virtual bool Maximized() const { return false; }
    virtual void SetMaximized(bool) {}
};

}  // namespace settings
