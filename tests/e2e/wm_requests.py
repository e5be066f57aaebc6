"""Requests a pager or a taskbar sends to the window manager, through libX11:
close a window (as its close box does, minimised or not) and restore it.
Python 3 standard library only."""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    # XEvent is 24 longs; the client message must sit in one of that size.
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_SUBSTRUCTURE = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect


def _send_to_root(display, window, message, data):
    dpy = _x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        ev = _Event()
        ev.xclient.type = _CLIENT_MESSAGE
        ev.xclient.send_event = 1
        ev.xclient.window = window
        ev.xclient.message_type = _x11.XInternAtom(dpy, message.encode(), 0)
        ev.xclient.format = 32
        for i, v in enumerate(data):
            ev.xclient.l[i] = v
        _x11.XSendEvent(dpy, _x11.XDefaultRootWindow(dpy), 0, _SUBSTRUCTURE, ctypes.byref(ev))
        _x11.XFlush(dpy)
    finally:
        _x11.XCloseDisplay(dpy)


def close_window(display, window):
    """_NET_CLOSE_WINDOW: the window manager asks the program to close the
    window, as its close box would."""
    _send_to_root(display, window, "_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])


def activate_window(display, window):
    """_NET_ACTIVE_WINDOW from a pager: a minimised window is restored."""
    _send_to_root(display, window, "_NET_ACTIVE_WINDOW", [2, 0, 0, 0, 0])
