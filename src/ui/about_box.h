#pragma once
// The about box: the program's icon, its name in both scripts and its version.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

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
    // Below the panel: the licence and the credits (the synthesizer library
    // and the SoundFont that plays, by its own name), worked out at each showing.
    QLabel* Credits;

    // The SoundFont file that plays (or would); empty or unset: none.
    std::function<std::string()> SoundFontPath;

    void OKButtonClick();
    // The credits' text for the SoundFont at path ("" for none).
    static QString CreditsText(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TAboutBox> ui;
};
