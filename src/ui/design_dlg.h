#pragma once
// The design settings dialog: the six colours, the background picture and the
// title-bar choice. Every choice is written to its setting and shown at once.
#include "engine/bars.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

struct BarField;
struct DesignSettings;
class QCheckBox;
class QColorDialog;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace Ui {
class TDesignDlg;
}

class TDesignDlg : public QDialog {
    Q_OBJECT
public:
    // The design settings and the bar field (whose colours it also sets) the
    // dialog changes.
    TDesignDlg(DesignSettings& design, BarField& field, QWidget* parent = nullptr);
    ~TDesignDlg() override;

    // The window's controls, as laid out in design_dlg.ui.
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* ColBtn1;
    QPushButton* ColBtn2;
    QPushButton* ColBtn3;
    QPushButton* ColBtn4;
    QPushButton* ColBtn5;
    QPushButton* ColBtn6;
    QGroupBox* GroupBox2;
    QLineEdit* BgImgEdit;
    QPushButton* BgImgBtn;
    QCheckBox* BgImgCheckBox;
    QCheckBox* StretchChkBox;
    QCheckBox* HideTbarChkBox;
    QColorDialog* ColorDialog1;

    // How the modal colour and file dialogs are run: true when the user
    // confirmed. Replaceable so that a caller without a user can answer them.
    std::function<bool(QColorDialog&)> ExecColorDialog;
    std::function<bool(QFileDialog&)> ExecOpenPictDialog;

    // The picture dialog's filter entry (1-5) last confirmed; kept for the
    // run. At first every picture the loader reads: the bitmap entry alone
    // would show a folder of photographs empty.
    int OpenPictFilterIndex = 5;

    void FormShow();
    void ColButtonClick(QObject* Sender);
    void BgImgBtnClick();
    void BgImgCheckBoxClick();
    void StretchChkBoxClick();
    void HideTbarChkBoxClick();

    // Sets up a picture dialog as the "..." button shows it.
    void SetUpOpenPictDialog(QFileDialog& dialog);

signals:
    // A colour changed: the background colour and the bars' gradients are set.
    void ColorsChanged();
    // The picture, its use or its stretching changed.
    void PictureChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TColor* ColorSetting(int tag);
    // The colour strips under the colour buttons take the colours they hold.
    void ShowSwatches();

    std::unique_ptr<Ui::TDesignDlg> ui;
    DesignSettings& design_;
    BarField& field_;
    std::vector<QFrame*> swatches_; // under ColBtn1..ColBtn6, in that order
};
