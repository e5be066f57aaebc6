#pragma once
// PLACEHOLDER until the dialogs land: an empty form created in its place.
#include <QDialog>

class TSoundDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSoundDlg(QWidget* parent = nullptr);
};

extern TSoundDlg* SoundDlg;
