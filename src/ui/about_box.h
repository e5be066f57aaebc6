#pragma once
// The about box: the program's icon, its name in both scripts and its version.
#include <QDialog>

#include <memory>

class QFrame;
class QLabel;
class QPushButton;
namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // The window's controls, as laid out in about_box.ui.
    QFrame* Panel1;
    QLabel* Image1;
    QLabel* ProductName;
    QLabel* Label1;
    QLabel* Version;
    QPushButton* OKButton;

    void OKButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TAboutBox> ui;
};
