// The attention request: on X11 told to the window manager directly, as
// _NET_WM_STATE_DEMANDS_ATTENTION on the main window; elsewhere Qt's alert.
#include "shell/window_attention.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

// X11 only, and only where the build found libxcb: Qt's alert skips a window
// whose transient child has the focus, which is exactly when the request
// matters most (the user works in the debug window, the main one minimised).
#ifdef BRENVOLT_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

bool AskOnX11(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t attention = Atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");
    if (state == XCB_ATOM_NONE || attention == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = state;
    event.data.data32[0] = 1;  // add
    event.data.data32[1] = attention;
    event.data.data32[3] = 1;  // from a normal program
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    return true;
}

}  // namespace
#endif

namespace shell {

void AskWindowAttention(QWidget* window) {
    if (!window) return;
#ifdef BRENVOLT_HAVE_XCB
    // A hidden window (kept in the tray) has no taskbar entry to mark.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window->isVisible() && AskOnX11(window)) return;
#endif
    QApplication::alert(window);
}

}  // namespace shell
