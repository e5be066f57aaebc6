#pragma once
// PLACEHOLDER until the dialogs land: an empty form created in its place.
#include <QDialog>

class TDesignDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDesignDlg(QWidget* parent = nullptr);
};

extern TDesignDlg* DesignDlg;
