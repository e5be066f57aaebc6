/*
 * Defines the global dialog pointer, null at start, and a constructor that only passes parent to
 * QDialog.
 */
#include "midi/sound_dlg.h"

TSoundDlg* SoundDlg = nullptr;

TSoundDlg::TSoundDlg(QWidget* parent) : QDialog(parent) {}
