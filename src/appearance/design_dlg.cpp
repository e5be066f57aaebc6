/*
 * Defines an empty dialog and its global pointer, initially null.
 */
#include "appearance/design_dlg.h"

TDesignDlg* DesignDlg = nullptr;

TDesignDlg::TDesignDlg(QWidget* parent) : QDialog(parent) {}
