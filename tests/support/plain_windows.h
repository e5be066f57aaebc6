#pragma once
// The windows as the settings sequences see them, with nothing behind them:
// what is set is kept, what is read is what was set.
#include "storage/settings.h"

class PlainWindows : public SettingsWindows {
public:
    int state = 0, left = 0, top = 0, width = 0, height = 0, sl = 0, st = 0, dl = 0, dt = 0;
    int WindowState() override { return state; }
    void SetWindowState(int v) override { state = v; }
    int Left() override { return left; }
    int Top() override { return top; }
    int Width() override { return width; }
    int Height() override { return height; }
    void SetLeft(int v) override { left = v; }
    void SetTop(int v) override { top = v; }
    void SetWidth(int v) override { width = v; }
    void SetHeight(int v) override { height = v; }
    void SetColor(TColor) override { }
    int SoundDlgLeft() override { return sl; }
    int SoundDlgTop() override { return st; }
    void SetSoundDlgLeft(int v) override { sl = v; }
    void SetSoundDlgTop(int v) override { st = v; }
    int DesignDlgLeft() override { return dl; }
    int DesignDlgTop() override { return dt; }
    void SetDesignDlgLeft(int v) override { dl = v; }
    void SetDesignDlgTop(int v) override { dt = v; }
    int ScreenWidth() override { return 1920; }
    int ScreenHeight() override { return 1080; }
};
