// The sound and design dialogs and the about box, driven through their controls
// as a user drives them, against the recording MIDI device, real picture files
// and the real main window (offscreen).
#include "ui/application.h"
#include "ui/help_window.h"
#include "ui/main_form.h"
#include "ui/about_box.h"
#include "storage/bitmap.h"
#include "ui/design_dlg.h"
#include "ui/pictures_folder.h"
#include "storage/soundfont_name.h"
#include "ui/version_text.h"
#include "engine/instrument.h"
#include "storage/design_settings.h"
#include "support/offscreen_main.h"
#include "support/recording_output.h"
#include "support/fake_synth.h"
#include "ui/sound_dlg.h"
#include "ui/latency_choice.h"
#include "ui/tempo_actions.h"
#include "ui/tempo_controls.h"
#include "devices/system_midi.h"
#include "engine/bars.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSpinBox>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

// The printer is found by argument-dependent lookup, so it has to sit in the namespace QString
// belongs to. The Qt macros open that namespace when Qt was built with one and expand to nothing
// otherwise.
QT_BEGIN_NAMESPACE
// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// ---------------------------------------------------------------- helpers

// One control of a window definition: where it sits and what it says.
struct ControlRow {
    const char* name;
    const char* kind; // Qt class
    const char* parent; // object name of the parent
    // Relative to the parent, not the window: a row under GroupBox1 is measured from that group's
    // top left corner.
    QRect geometry;
    // nullptr skips the text check, while "" demands an empty text, as for BgImgEdit.
    const char* text; // caption, title or label text; nullptr when none
    // With true, the width in geometry is not compared at all; it may differ from what the font in
    // use gives.
    bool sizedToText = false; // a label: its place and height, its width from its text
};

// Check boxes and push buttons both arrive as QAbstractButton. A widget of any other class gives
// an empty string, so a table row that names a non-empty text for a combo box would fail.
QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return {};
}

// How far the caption's ink reaches from where it starts (the access-key mark
// takes no room), and the room the style leaves for it inside the button or
// beside the box.
int CaptionWidth(QAbstractButton* button)
{
    // QRect::right() is left + width - 1, so the + 1 turns the last inked column into a width
    // counted from the pen's start, side bearing included. Each ampersand is removed, so a caption
    // with a literal "&&" would be measured too narrow.
    return button->fontMetrics().tightBoundingRect(QString(button->text()).remove(QLatin1Char('&'))).right() + 1;
}

int CaptionRoom(QAbstractButton* button)
{
    // initFrom copies the widget's rectangle, state, palette and font metrics but not its text, so
    // the caption is set by hand before the style is asked.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // The contents element leaves out the tick box for a check box and the frame for a push
    // button. Anything that is not a QCheckBox is measured as a push button.
    const auto element =
        qobject_cast<QCheckBox*>(button) != nullptr ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents;
    return button->style()->subElementRect(element, &option, button).width();
}

// Compares the live widgets with a table of rows. The ASSERT lines return from this helper alone:
// a missing control ends the table there, and the calling test goes on with its next statement.
// Controls are searched for at any depth by object name, so the names in one window have to be
// unique for the right one to be found.
void ExpectControls(QWidget* window, const std::vector<ControlRow>& rows)
{
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto* w = window->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
        if (row.sizedToText) {
            // Place and height are fixed by the table; the width has to be what the label itself
            // asks for through sizeHint. That keeps the check independent of the exact glyph
            // widths.
            EXPECT_EQ(w->pos(), row.geometry.topLeft());
            EXPECT_EQ(w->size(), w->sizeHint());
            EXPECT_EQ(w->height(), row.geometry.height());
        } else {
            EXPECT_EQ(w->geometry(), row.geometry);
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                // Runs for buttons of fixed size only, since a long caption in a fixed rectangle
                // is clipped by Qt without any error.
                EXPECT_GE(CaptionRoom(button), CaptionWidth(button)) << "the caption would be cut off";
            }
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                // The indicator's size comes from the style, not from the table, so a low box can
                // be too small for it. BgImgCheckBox, for example, has just 12 pixels of height to
                // hold its tick box.
                QStyleOptionButton option;
                option.initFrom(box);
                EXPECT_TRUE(
                    box->rect().contains(box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)))
                    << "the tick box would be cut off";
            }
        }
        if (row.text != nullptr) {
            EXPECT_EQ(TextOf(w), QString::fromUtf8(row.text));
        }
    }
}

// Equal minimum and maximum sizes are what keep the user from resizing the window, so all three
// sizes are compared with the client size.
void ExpectFixedDialogFrame(QDialog* dialog, QSize client, bool onTop)
{
    EXPECT_EQ(dialog->size(), client);
    EXPECT_EQ(dialog->minimumSize(), client);
    EXPECT_EQ(dialog->maximumSize(), client);
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(bool(flags & Qt::WindowStaysOnTopHint), onTop);
}

// Follows Qt's focus ring from first and gives count names. Asking for one more than the number of
// stops makes the first name come back at the end, which proves that the ring closes with no stop
// left out.
std::vector<QString> TabChain(QWidget* first, int count)
{
    std::vector<QString> names;
    QWidget* w = first;
    for (int i = 0; i < count; ++i) {
        names.push_back(w->objectName());
        // The ring also holds labels, groups and click-only widgets, which lack the TabFocus bit
        // and are passed over. The test against first ends the loop even if no other widget takes
        // the Tab key.
        do {
            w = w->nextInFocusChain();
        } while (w != first && (w->focusPolicy() & Qt::TabFocus) == 0);
    }
    return names;
}

// Picks a row of a drop-down list as a user does: open it, go to the row, Enter.
void PickRow(QComboBox* box, int row)
{
    box->showPopup();
    QAbstractItemView* view = box->view();
    // This moves only the highlight in the open list. The Return key then commits it as a user's
    // pick, which the box reports even when the row was already current;
    // QComboBox::setCurrentIndex would not send that signal.
    view->setCurrentIndex(view->model()->index(row, box->modelColumn(), view->rootIndex()));
    QTest::keyClick(view, Qt::Key_Return);
}

// Drags the slider's knob to a position, as a mouse drag ends there.
void DragSlider(QSlider* slider, int position)
{
    // Between press and release the slider is in dragging state. With tracking on, the value
    // changes at the move, without it at the release, so the three calls end at the same value
    // either way.
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
    slider->setSliderDown(false);
}

// Clicks 8 pixels from the left edge, on the tick box. A QCheckBox reacts only inside the click
// area its style gives, and with a short caption that need not reach the middle of the widget.
void ClickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

// Settings of the field record that the dialogs read and write.
void ResetFieldSettings(SoundSettings& sound, DesignSettings& design, TFieldPrm& field_prm)
{
    // Colours keep red in the low byte: 0x0000FF is red, 0x00FFFF is yellow. The five field
    // colours all differ, so a value that lands in the wrong field shows up. Latency, MIDI clock,
    // tempo and key are left as they are.
    sound.Volume = 0;
    sound.Stereo = 0;
    design.BackgroundColor = 0x000000;
    field_prm.LeftUpperColor = 0x0000FF;
    field_prm.LeftLowerColor = 0x00FF00;
    field_prm.RightUpperColor = 0xFF0000;
    field_prm.RightLowerColor = 0x00FFFF;
    field_prm.ActiveColor = 0xFFFFFF;
    design.HideTitlebar = false;
    design.BgImage.clear();
    design.EnableBgImage = false;
    design.StretchBgImage = false;
}

// ---------------------------------------------------------------- sound dialog

class SoundDlgTest : public ::testing::Test {
protected:
    // Order matters here: the device names are set before the dialog is built, because it lists
    // them on creation, and the port is opened before the recorder is cleared, so that each test
    // starts with a closed set-up phase and an empty event list.
    void SetUp() override
    {
        ResetFieldSettings(sound, design, inst.Field.field_prm);
        // A device's number is its position in this list, and unnamed and failing hold such
        // numbers: device 2 gives no name, device 3 refuses to open.
        rec.names = {"内蔵シンセサイザー", "Port A", "Port B", "Port C"};
        rec.unnamed = {2};
        rec.failing = {3};
        // NewPort puts the port into inst.MidiPort, which the fixture's MidiPort refers to, so the
        // next line may use it.
        inst.NewPort();
        MidiPort->DeviceId = 0;
        MidiPort->Open();
        dlg = std::make_unique<TSoundDlg>(inst);
        rec.Clear();
    }
    void TearDown() override
    {
        // The dialog was built on inst and works with its port, so it goes before the port does.
        dlg.reset();
        inst.MidiPort.reset();
    }
    // Showing a visible widget again does nothing in Qt; it has to be hidden first for a new show
    // event, which is when the dialog reads the settings.
    void ShowAgain()
    {
        dlg->hide();
        dlg->show();
    }

    // Declared before inst, which is constructed with it, so that the recorder is still there
    // while the instrument is being destroyed.
    RecordingMidiOutput rec;
    Instrument inst{rec};
    // Just a target for ResetFieldSettings in this fixture; the sound dialog is not given it.
    DesignSettings design;
    // This and the next member are names for parts of inst, so inst has to be declared above them.
    SoundSettings& sound = inst.Sound;
    std::unique_ptr<TMidiPort>& MidiPort = inst.MidiPort;
    std::unique_ptr<TSoundDlg> dlg;
};

TEST_F(SoundDlgTest, WindowDefinition)
{
    // Tempo and key, then the latency choice, below the controls of the
    // dialog's own definition.
    ExpectFixedDialogFrame(dlg.get(), QSize(292, 177 + 92 + 32), true);
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("サウンド設定"));
    EXPECT_EQ(dlg->property("helpContext").toInt(), 3);
    ExpectControls(dlg.get(),
                   {
                       {"Label1", "QLabel", "SoundDlg", {8, 12, 72, 13}, "MIDIﾄﾞﾗｲﾊﾞ(&D)", true},
                       {"MidiDevCmbBox", "QComboBox", "SoundDlg", {96, 8, 185, 21}, nullptr},
                       {"GroupBox1", "QGroupBox", "SoundDlg", {8, 40, 273, 73}, "音色"},
                       {"Label2", "QLabel", "GroupBox1", {16, 20, 25, 13}, "左(&L)", true},
                       {"PrgCmbBox1", "QComboBox", "GroupBox1", {64, 16, 201, 21}, nullptr},
                       {"Label3", "QLabel", "GroupBox1", {16, 48, 27, 13}, "右(&R)", true},
                       {"PrgCmbBox2", "QComboBox", "GroupBox1", {64, 44, 201, 21}, nullptr},
                       {"Label4", "QLabel", "SoundDlg", {24, 125, 38, 13}, "音量(&V)", true},
                       {"VolDisp", "QLabel", "SoundDlg", {88, 125, 18, 13}, "127", true},
                       {"VolTrackBar", "QSlider", "SoundDlg", {112, 120, 169, 33}, nullptr},
                       {"PanCtlCheck", "QCheckBox", "SoundDlg", {24, 156, 105, 17}, "ステレオ(&S)"},
                   });
    for (QComboBox* box : {dlg->MidiDevCmbBox, dlg->PrgCmbBox1, dlg->PrgCmbBox2})
        EXPECT_FALSE(box->isEditable()) << box->objectName().toStdString();
    // The tags agree with the channels that picks from the two boxes go out on, 0 and 1, as
    // UserPicksSendTheExampleMessages shows.
    EXPECT_EQ(dlg->PrgCmbBox1->property("tag").toInt(), 0);
    EXPECT_EQ(dlg->PrgCmbBox2->property("tag").toInt(), 1);
    EXPECT_EQ(dlg->VolTrackBar->orientation(), Qt::Horizontal);
    EXPECT_EQ(dlg->VolTrackBar->minimum(), 0);
    EXPECT_EQ(dlg->VolTrackBar->maximum(), 127);
    EXPECT_EQ(dlg->VolTrackBar->tickInterval(), 8);
    EXPECT_FALSE(dlg->PanCtlCheck->isChecked());
    // Eleven stops, then the first again. The stereo box comes before the slider although it lies
    // below it. The name qt_spinbox_lineedit is the editor inside Qt's own spin box, listed
    // because TabChain looks at the focus policy alone.
    EXPECT_THAT(TabChain(dlg->MidiDevCmbBox, 12),
                ElementsAre("MidiDevCmbBox", "PrgCmbBox1", "PrgCmbBox2", "PanCtlCheck", "VolTrackBar", "TempoSpinBox",
                            "qt_spinbox_lineedit", "TempoTrackBar", "KeyCmbBox", "MidiClockCheckBox", "LatencyCmbBox",
                            "MidiDevCmbBox"));
    EXPECT_EQ(dlg->Label1->buddy(), dlg->MidiDevCmbBox);
    EXPECT_EQ(dlg->Label4->buddy(), dlg->VolTrackBar);
}

// The latency choice: a row below the rest that shows the stored choice (the
// default when none was made or the stored one is out of range), and whose
// pick is stored and goes to the synthesizer at once; showing sends nothing.
TEST(LatencyChoiceTest, ShowsTheStoredChoiceAndAPickGoesToTheSynthAtOnce)
{
    RecordingMidiOutput rec;
    Instrument inst{rec};
    FakeSynth synth;
    QDialog dialog;
    // Sized before AddTo, which puts its row at the present lower edge and lets the dialog grow:
    // 177 becomes the row's top and 177 + 32 = 209 the new height.
    dialog.resize(292, 177);
    LatencyChoice* row = LatencyChoice::AddTo(dialog, inst, &synth);
    EXPECT_EQ(dialog.size(), QSize(292, 177 + 32));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(row->geometry().top(), 177);
    ASSERT_EQ(row->Box->count(), 3);
    // The stored setting and the row that has to appear for it. The box has rows 0 to 2, so -1 and
    // 7 both fall back to the default.
    struct Case {
        int stored, shown;
    };
    for (const Case c : {Case{-1, kDefaultSynthLatency}, Case{0, 0}, Case{2, 2}, Case{7, kDefaultSynthLatency}}) {
        inst.Sound.Latency = c.stored;
        dialog.hide();
        dialog.show();
        EXPECT_EQ(row->Box->currentIndex(), c.shown) << c.stored;
    }
    // Four showings have moved the box by now, and none of them may count as a pick.
    EXPECT_TRUE(synth.latencies.empty());
    for (const int pick : {2, 0}) {
        // Changing the row from code does not send activated, which Qt keeps for the user, so the
        // test sends it itself.
        row->Box->setCurrentIndex(pick);
        emit row->Box->activated(pick);
        EXPECT_EQ(inst.Sound.Latency, pick);
    }
    EXPECT_EQ(synth.latencies, (std::vector<int>{2, 0}));
}

TEST_F(SoundDlgTest, CreationListsDevicesAndInstrumentsWithoutSelecting)
{
    std::vector<QString> devices;
    for (int i = 0; i < dlg->MidiDevCmbBox->count(); ++i)
        devices.push_back(dlg->MidiDevCmbBox->itemText(i));
    EXPECT_THAT(devices, ElementsAre(QString::fromUtf8("内蔵シンセサイザー"), "Port A", "<none>", "Port C"));
    for (QComboBox* box : {dlg->PrgCmbBox1, dlg->PrgCmbBox2}) {
        ASSERT_EQ(box->count(), 128);
        EXPECT_EQ(box->itemText(0), "Grand Pf");
        EXPECT_EQ(box->itemText(40), "Violin");
        EXPECT_EQ(box->itemText(127), "Gunshot");
    }
    // A QComboBox that cannot be edited normally selects row 0 by itself when its first item
    // arrives, so -1 does not come about by default. The selection waits for the first showing,
    // when the stored values are read.
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), -1);
    EXPECT_EQ(dlg->PrgCmbBox1->currentIndex(), -1);
    EXPECT_EQ(dlg->PrgCmbBox2->currentIndex(), -1);
    EXPECT_THAT(rec.events, IsEmpty());
}

// The 128 instruments drop down as a list of 20 rows that scrolls, not over
// the whole screen.
TEST_F(SoundDlgTest, InstrumentListsDropTwentyRows)
{
    dlg->show();
    for (QComboBox* box : {dlg->PrgCmbBox1, dlg->PrgCmbBox2}) {
        EXPECT_EQ(box->maxVisibleItems(), 20);
        box->showPopup();
        QAbstractItemView* view = box->view();
        // The list may open with a delay, and its height is of use only once it is visible.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 2000));
        const int row = view->sizeHintForRow(0);
        ASSERT_GT(row, 0);
        // One row of play in each direction allows for the list's frame: with rows 16 pixels high,
        // 304 to 336 pass around the exact 320.
        EXPECT_LE(view->height(), 21 * row) << box->objectName().toStdString();
        EXPECT_GE(view->height(), 19 * row) << box->objectName().toStdString();
        box->hidePopup();
    }
}

TEST_F(SoundDlgTest, WithoutDevicesTheListIsEmptyAndTheRestStillStores)
{
    // The fixture's dialog has read its four names already, so a second dialog on the same
    // instrument is needed to see the empty list.
    rec.names.clear();
    TSoundDlg empty(inst);
    EXPECT_EQ(empty.MidiDevCmbBox->count(), 0);
    empty.show();
    DragSlider(empty.VolTrackBar, 70);
    ClickBox(empty.PanCtlCheck);
    EXPECT_EQ(sound.Volume, 70);
    EXPECT_EQ(sound.Stereo, 1);
}

TEST(SoundDlgDevicesTest, ListsTheRealDevicesAndOpensTheBuiltInSynthesizer)
{
    // Outlives the inner block on purpose of order: the instrument holds on to the devices, so it
    // and the dialog have to be gone before they are.
    const std::unique_ptr<MidiOutput> devices = CreateSystemMidiOutput();
    {
        Instrument inst(*devices);
        TMidiPort& port = inst.NewPort();
        // Differs from the row picked below, so that a DeviceId of 0 afterwards can come only from
        // the pick.
        port.DeviceId = 5; // nothing open yet
        TSoundDlg dlg(inst);
        ASSERT_EQ(dlg.MidiDevCmbBox->count(), devices->GetNumDevs());
        EXPECT_EQ(dlg.MidiDevCmbBox->itemText(0), QString::fromUtf8("内蔵シンセサイザー"));
        dlg.show();
        PickRow(dlg.MidiDevCmbBox, 0);
        EXPECT_EQ(port.DeviceId, 0);
        // A handle of 0 means a closed port, so anything else shows that the device opened.
        EXPECT_NE(port.Handle, 0u);
    }
}

TEST_F(SoundDlgTest, UserPicksSendTheExampleMessages)
{
    dlg->show();
    rec.Clear();

    // Status C0 to CF is a program change with the channel in the low four bits: instrument 40 is
    // 0x28, so the right-hand box sends C1 28.
    PickRow(dlg->PrgCmbBox2, 40);
    EXPECT_EQ(dlg->PrgCmbBox2->currentText(), "Violin");
    EXPECT_EQ(MidiPort->ChanProgram[1], 40);
    // Row 0 is already selected from the showing; picking it again still sends.
    PickRow(dlg->PrgCmbBox1, 0);
    EXPECT_THAT(rec.Messages(), ElementsAre("C1 28 00", "C0 00 00"));

    rec.Clear();
    // Controller 7 is the channel volume, and 100 is 0x64. One drag sends one pair, for channels 0
    // and 1.
    DragSlider(dlg->VolTrackBar, 100);
    EXPECT_EQ(dlg->VolDisp->text(), "100");
    EXPECT_EQ(sound.Volume, 100);
    EXPECT_THAT(rec.Messages(), ElementsAre("B0 07 64", "B1 07 64"));

    rec.Clear();
    // Controller 10 is pan. Ticked, channel 0 goes left to 0x20 (32) and channel 1 right to 0x60
    // (96); unticked, both return to the centre, 0x40 (64).
    ClickBox(dlg->PanCtlCheck);
    EXPECT_EQ(sound.Stereo, 1);
    ClickBox(dlg->PanCtlCheck);
    EXPECT_EQ(sound.Stereo, 0);
    EXPECT_THAT(rec.Messages(), ElementsAre("B0 0A 20", "B1 0A 60", "B0 0A 40", "B1 0A 40"));
}

TEST_F(SoundDlgTest, ShowingPutsValuesInAndSendsOnlyWhatChanged)
{
    // Written without reopening the port, which stays on device 0. If selecting the row at the
    // showing were taken for a user's pick, an Open event would appear below.
    MidiPort->DeviceId = 1;
    MidiPort->ChanProgram[0] = 5;
    MidiPort->ChanProgram[1] = 127;
    sound.Volume = 90;
    sound.Stereo = 1;

    dlg->show();
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), 1);
    EXPECT_EQ(dlg->PrgCmbBox1->currentIndex(), 5);
    EXPECT_EQ(dlg->PrgCmbBox2->currentIndex(), 127);
    EXPECT_EQ(dlg->VolDisp->text(), "90");
    EXPECT_EQ(dlg->VolTrackBar->value(), 90);
    EXPECT_TRUE(dlg->PanCtlCheck->isChecked());
    // Selecting rows from code sends no program change and switches no device;
    // the slider and the box moved, so volume and pan go out once more.
    EXPECT_THAT(rec.Messages(), ElementsAre("B0 07 5A", "B1 07 5A", "B0 0A 20", "B1 0A 60"));
    EXPECT_EQ(rec.OpenCount(), 0);

    rec.Clear();
    // The widgets hold these values already, so neither the slider nor the box reports a change
    // and nothing goes out.
    ShowAgain();
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(SoundDlgTest, FirstShowingWithVolumeZeroAndMonoSendsNothing)
{
    dlg->show();
    // The label reads 127 until the first showing, and a slider that stays at 0 reports no change,
    // so the showing has to write the label directly and not by way of the slider.
    EXPECT_EQ(dlg->VolDisp->text(), "0");
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(SoundDlgTest, IndicesOutsideTheListsSelectNoRow)
{
    MidiPort->DeviceId = 4; // one beyond the list
    // Programs run from 0 to 127; 128 and -1 lie just outside at either end, and both leave the
    // box without a selection.
    MidiPort->ChanProgram[0] = 128;
    MidiPort->ChanProgram[1] = -1;
    dlg->show();
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), -1);
    EXPECT_EQ(dlg->PrgCmbBox1->currentIndex(), -1);
    EXPECT_EQ(dlg->PrgCmbBox2->currentIndex(), -1);
    EXPECT_THAT(rec.events, IsEmpty());

    // A row picked after that still works as usual.
    MidiPort->DeviceId = 1;
    ShowAgain();
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), 1);
}

TEST_F(SoundDlgTest, SwitchingDevicesSilencesTheOldOneBeforeSettingUpTheNew)
{
    // Channels 0, 1 and 9 get values of their own, so the list expected below proves that each
    // channel's program is sent, not one value for the lot.
    MidiPort->ChanProgram[0] = 40;
    MidiPort->ChanProgram[1] = 73;
    MidiPort->ChanProgram[9] = 16;
    sound.Volume = 100;
    sound.Stereo = 1;
    dlg->show();
    rec.Clear();

    PickRow(dlg->MidiDevCmbBox, 1);
    EXPECT_EQ(MidiPort->DeviceId, 1);

    std::vector<std::string> oldDevice;
    // A message is packed with the status in the low byte and the first data byte above it; the
    // shift binds tighter than the bar. Controller 0x7B (123) with value 0 is "all notes off": for
    // channel 3 this gives B3 7B 00.
    for (int c = 0; c < 16; ++c)
        oldDevice.push_back(RecordingMidiOutput::Format((0xB0u + c) | 0x7Bu << 8));
    std::vector<std::string> newDevice;
    // Sixteen program changes in channel order, then volume and pan for the two playing channels,
    // 20 messages in all. Channel 0 with program 40 packs to 0x28C0 and prints as C0 28 00.
    for (int c = 0; c < 16; ++c)
        newDevice.push_back(RecordingMidiOutput::Format((0xC0u + c) | unsigned(MidiPort->ChanProgram[c]) << 8));
    for (const char* m : {"B0 07 64", "B1 07 64", "B0 0A 20", "B1 0A 60"})
        newDevice.push_back(m);
    EXPECT_THAT(rec.Messages(0), ElementsAreArray(oldDevice));
    EXPECT_THAT(rec.Messages(1), ElementsAreArray(newDevice));
    EXPECT_EQ(newDevice[0], "C0 28 00");
    EXPECT_EQ(newDevice[9], "C9 10 00");

    // In order: the old device is silenced and closed before the new one opens.
    ASSERT_EQ(rec.events.size(), 16u + 2u + 20u);
    // The 38 events fall into four parts: 0 to 15 silence the old device, 16 closes it, 17 opens
    // the new one, and 18 to 37 set it up.
    EXPECT_EQ(rec.events[15].device, 0);
    EXPECT_EQ(rec.events[16].kind, RecordingMidiOutput::Kind::Close);
    EXPECT_EQ(rec.events[16].device, 0);
    EXPECT_EQ(rec.events[17].kind, RecordingMidiOutput::Kind::Open);
    EXPECT_EQ(rec.events[17].device, 1);
}

TEST_F(SoundDlgTest, UnreadableOrFailingDevicesCanStillBePicked)
{
    dlg->show();
    rec.Clear();
    PickRow(dlg->MidiDevCmbBox, 2); // "<none>": its name was unreadable, it opens all the same
    EXPECT_EQ(MidiPort->DeviceId, 2);
    EXPECT_EQ(rec.OpenCount(), 1);
    // A full set-up, the same as for a device with a name: 16 programs, 2 volumes, 2 pans.
    EXPECT_EQ(rec.Messages(2).size(), 20u);

    rec.Clear();
    PickRow(dlg->MidiDevCmbBox, 3); // does not open: the port stays closed and quiet
    // The pick is kept in the setting and in the box even though opening failed; only the handle
    // tells that the port is closed.
    EXPECT_EQ(MidiPort->DeviceId, 3);
    EXPECT_EQ(MidiPort->Handle, 0u);
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), 3);
    EXPECT_EQ(rec.Messages(2).size(), 16u); // the all-notes-off of the one before

    rec.Clear();
    // With the port closed, changes are still stored in the settings and in the channel programs;
    // just the sending is left out.
    DragSlider(dlg->VolTrackBar, 33);
    PickRow(dlg->PrgCmbBox1, 12);
    EXPECT_EQ(sound.Volume, 33);
    EXPECT_EQ(MidiPort->ChanProgram[0], 12);
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(SoundDlgTest, VolumeOutsideTheRangeTakesTheNearerEndWhenTheSliderMoves)
{
    // The slider clamps what it is given to 0 to 127, and only a move writes the clamped value
    // back. From 0, a volume of 200 moves it to 127, so 127 is stored and sent. From 127, a volume
    // of 300 clamps to 127 as well, nothing moves, and 300 stays in the setting and on the label.
    struct Case {
        int sliderBefore;
        int volume;
        int volumeAfter;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {0, 200, 127, {"B0 07 7F", "B1 07 7F"}},
        {50, -5, 0, {"B0 07 00", "B1 07 00"}},
        {127, 300, 300, {}}, // the slider does not move, so nothing changes
        {0, -1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        // From the second case on the dialog is still visible, and without hiding it the later
        // show would read nothing.
        dlg->hide();
        // Has to come before the volume is set: moving the slider writes its own value into
        // sound.Volume and may send messages, which is also why the recorder is cleared after it.
        dlg->VolTrackBar->setValue(c.sliderBefore);
        sound.Volume = c.volume;
        rec.Clear();
        dlg->show();
        EXPECT_EQ(sound.Volume, c.volumeAfter);
        EXPECT_EQ(dlg->VolDisp->text(), QString::number(c.volumeAfter));
        EXPECT_THAT(rec.Messages(), ElementsAreArray(c.sent));
    }
}

TEST_F(SoundDlgTest, TempoAndKeyApplyAtOnceAndShowTheInstrumentsValues)
{
    auto* t = dlg->findChild<TempoControls*>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->TempoLabel->text(), QString::fromUtf8("テンポ(&T)"));
    EXPECT_EQ(t->KeyLabel->text(), QString::fromUtf8("キー(&K)"));
    EXPECT_EQ(t->TempoLabel->buddy(), t->TempoSpinBox);
    EXPECT_EQ(t->KeyLabel->buddy(), t->KeyCmbBox);
    // Below the dialog's own controls, inside the dialog.
    EXPECT_EQ(t->geometry(), QRect(0, 177, 292, 92));
    EXPECT_TRUE(dlg->rect().contains(t->geometry()));
    dlg->show();
    EXPECT_EQ(t->TempoSpinBox->value(), 150);
    EXPECT_EQ(t->TempoTrackBar->value(), 150);
    EXPECT_EQ(t->KeyCmbBox->currentText().toStdString(), "E (0)");
    EXPECT_EQ(t->KeyCmbBox->count(), 25);

    // The spin box and the slider follow each other, and either one sets the clock; the checks go
    // through both directions.
    t->TempoSpinBox->setValue(120);
    EXPECT_EQ(inst.Clock.Tempo(), 120);
    EXPECT_EQ(t->TempoTrackBar->value(), 120);
    t->TempoTrackBar->setValue(90);
    EXPECT_EQ(inst.Clock.Tempo(), 90);
    EXPECT_EQ(t->TempoSpinBox->value(), 90);
    // At 90 beats a minute a beat lasts 60,000,000,000 / 90 = 666,666,666 ns, and an eighth of
    // that, rounded down, is 83,333,333.
    EXPECT_EQ(*inst.Clock.TickLength(), 83'333'333) << "the device side sees the new tick at once";
    // Far above the range, so the tempo ends at the upper limit of 300 and not at the value asked
    // for.
    t->TempoSpinBox->setValue(1000);
    EXPECT_EQ(inst.Clock.Tempo(), 300);
    // The 25 rows stand for shifts of -12 to +12, so the row is the shift plus 12: row 17 is +5.
    // Counting up from E by five semitones gives A.
    t->KeyCmbBox->setCurrentIndex(17); // the user's pick: the row, then its signal
    emit t->KeyCmbBox->activated(17);
    EXPECT_EQ(inst.Field.Transpose, 5);
    EXPECT_EQ(t->KeyCmbBox->currentText().toStdString(), "A (+5)");
    EXPECT_THAT(rec.Messages(), IsEmpty()) << "tempo and key send nothing of their own";

    // MIDI clock: the box shows the setting, and a click sets it and says so.
    EXPECT_EQ(t->MidiClockCheckBox->text(), QString::fromUtf8("MIDI クロックを送る(&C)"));
    EXPECT_FALSE(t->MidiClockCheckBox->isChecked());
    std::vector<bool> switched;
    // Collects the switches the control reports, so that a click can be told from a box that
    // merely changes its look at a showing.
    QObject::connect(t, &TempoControls::MidiClockChanged, [&switched](bool on) { switched.push_back(on); });
    t->MidiClockCheckBox->click();
    EXPECT_EQ(inst.Sound.MidiClock, 1);
    t->MidiClockCheckBox->click();
    EXPECT_EQ(inst.Sound.MidiClock, 0);
    EXPECT_THAT(switched, ElementsAre(true, false));
    inst.Sound.MidiClock = 1;
    ShowAgain();
    EXPECT_TRUE(t->MidiClockCheckBox->isChecked());
    EXPECT_THAT(switched, ElementsAre(true, false)) << "showing switches nothing";

    // Changed elsewhere (a key, tap tempo): the next showing shows it.
    inst.Clock.SetTempo(200);
    // Written straight into the instrument, past the controls, so they go on showing the old key
    // until the next showing.
    inst.Field.Transpose = -2;
    ShowAgain();
    EXPECT_EQ(t->TempoSpinBox->value(), 200);
    EXPECT_EQ(t->KeyCmbBox->currentText().toStdString(), "D (-2)");
    EXPECT_EQ(inst.Clock.Tempo(), 200) << "showing changes nothing";

    // The name is the note that E becomes, without its octave: -12, 0 and +12 all give E. Half
    // steps are written as sharps, and a shift of 0 has no sign.
    const std::pair<int, const char*> names[] = {{-12, "E (-12)"}, {-4, "C (-4)"}, {-1, "D# (-1)"},
                                                 {0, "E (0)"},     {5, "A (+5)"},  {12, "E (+12)"}};
    for (const auto& [shift, name] : names)
        EXPECT_EQ(TempoControls::KeyName(shift).toStdString(), name);
}

TEST(TempoActionsTest, TapsSetTheTempoAndKeysStepTheKeyWithinItsRange)
{
    RecordingMidiOutput rec;
    Instrument inst{rec};
    QMainWindow window;
    QMenu menu;
    auto* client = new QWidget(&window);
    window.setCentralWidget(client);
    window.resize(400, 300);
    TempoActions actions(window, menu, *client, inst);
    int changed = 0;
    // Counts the Changed signals over the whole test; the last line adds them up.
    QObject::connect(&actions, &TempoActions::Changed, [&] { ++changed; });
    EXPECT_EQ(menu.actions().size(), 4); // a separator, then the three items
    EXPECT_EQ(actions.OptTapTempoItem->shortcut(), QKeySequence(Qt::Key_T));
    EXPECT_EQ(actions.OptKeyDownItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Down));
    EXPECT_EQ(actions.OptKeyUpItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Up));
    window.show();
    // Qt delivers shortcuts only in an active window, so the key clicks below would do nothing
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Tap times are in nanoseconds, and the test passes them in itself, so the result does not
    // depend on how fast it runs.
    constexpr std::int64_t kMs = 1'000'000;
    actions.TapTempoClick(1000 * kMs);
    EXPECT_TRUE(actions.NoticeText().contains("1")) << actions.NoticeText().toStdString();
    actions.TapTempoClick(1500 * kMs);
    EXPECT_EQ(inst.Clock.Tempo(), 150) << "two taps are not enough";
    // The third tap completes the series: the two gaps are 500 ms each, and 60,000 / 500 makes 120
    // beats a minute. The first two taps gave only a notice and left the tempo at 150.
    actions.TapTempoClick(2000 * kMs);
    EXPECT_EQ(inst.Clock.Tempo(), 120);
    EXPECT_TRUE(actions.NoticeText().contains("120 BPM")) << actions.NoticeText().toStdString();
    EXPECT_EQ(changed, 1);

    // The keys, through the window's shortcuts.
    QTest::keyClick(&window, Qt::Key_T);
    EXPECT_EQ(inst.Clock.Tempo(), 120) << "a tap long after the last begins a new series";
    QTest::keyClick(&window, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(inst.Field.Transpose, 1);
    EXPECT_TRUE(actions.NoticeText().contains("F (+1)")) << actions.NoticeText().toStdString();
    // With the press above, 21 in all; twelve of them reach +12 and the rest leave it there.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&window, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(inst.Field.Transpose, 12);
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(&window, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(inst.Field.Transpose, -12);
    // Changed is sent for key presses at the end of the range too: one tempo, 21 presses up and 30
    // down make 52, although the key moved 12 steps up and 24 down.
    EXPECT_EQ(changed, 1 + 21 + 30);
}

// ---------------------------------------------------------------- design dialog

// Writes a picture of one colour; the format follows the suffix.
QString WritePicture(const QString& path, QSize size, QColor colour, const char* format)
{
    // RGB32 has no transparency, so the colour read back from a picture drawn by the window is the
    // plain fill colour.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // The format argument decides how the file is encoded; QImage looks at the suffix only when no
    // format is given.
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
}

// Sets up a real main window and a design dialog that edit the same settings, so a test can click
// in the dialog and look for the result in the settings, the bars, the picture and the window's
// paints. Colour and file choosers are answered by functions put into the dialog's hooks, so no
// click waits for a user.
class DesignDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The real main window, with a settings file of its own that does not exist yet.
        main = std::make_unique<TAureloMainForm>(
            rec, synth, [](const QString& text) { ADD_FAILURE() << text.toStdString(); }, nullptr,
            dir.filePath("AURELO.INI").toStdString());
        // Built on the window's own settings and field, not on copies; SetDialogs then gives the
        // dialog to the window, with no sound dialog or about box beside it.
        dlg = std::make_unique<TDesignDlg>(main->Design, main->Instr.Field);
        main->SetDialogs(nullptr, dlg.get(), nullptr);
        ResetFieldSettings();
        // Replaced by an empty picture after the settings are reset. The plain pointer taken next
        // is good only while the window keeps this very object; the tests read newly loaded
        // pictures through it.
        main->Design.BgBitmap = std::make_unique<Bitmap>();
        bitmap = main->Design.BgBitmap.get();
        main->show();
        // Before the window is exposed, paints do not arrive reliably, and the tests that count
        // them would see too few or late ones.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        paints.watch(main.get());
    }
    void TearDown() override
    {
        // The dialog refers to settings inside the main window, so it has to go first.
        dlg.reset();
        main.reset();
    }
    // The leading colons are needed: without them the member's own name hides the function at file
    // level.
    void ResetFieldSettings() { ::ResetFieldSettings(main->Instr.Sound, main->Design, main->Instr.Field.field_prm); }

    // Counts the paints of the main window's client area.
    struct PaintCounter : QObject {
        int count = 0;
        // Watches the client widget alone; paints of its child widgets are separate events and are
        // not counted.
        void watch(TAureloMainForm* form) { form->Client->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++count;
            // False passes the event on, so the widget still paints while it is being counted.
            return false;
        }
    } paints;

    // A colour dialog that answers with a colour, or cancels (invalid colour);
    // it records the colour it was opened with.
    void AnswerColour(QColor answer)
    {
        // The return value says how the chooser ended: true for OK, false for cancel. The answer
        // is copied into the function, which runs later, at the click.
        dlg->ExecColorDialog = [this, answer](QColorDialog& d) {
            opened.push_back(d.currentColor());
            if (!answer.isValid())
                return false;
            d.setCurrentColor(answer);
            return true;
        };
    }

    // A picture dialog that the "user" answers by typing a name (empty: cancel).
    void AnswerFile(QString typed, QString filter = {})
    {
        // Directory and filter are recorded before the answer touches the chooser, so the lists
        // hold what it opened with.
        dlg->ExecOpenPictDialog = [this, typed, filter](QFileDialog& d) {
            seenDirectory.push_back(d.directory().absolutePath());
            seenFilter.push_back(d.selectedNameFilter());
            // A cancel leaves here, before the filter is set, so a filter passed with an empty
            // name has no effect.
            if (typed.isEmpty())
                return false;
            if (!filter.isEmpty())
                d.selectNameFilter(filter);
            d.selectFile(typed);
            return true;
        };
    }

    // Members are destroyed from the bottom up, so the folder, the recorder and the synthesizer
    // outlast the window that uses them.
    QTemporaryDir dir;
    RecordingMidiOutput rec;
    FakeSynth synth;
    Bitmap* bitmap = nullptr; // the main window's picture
    std::unique_ptr<TAureloMainForm> main;
    std::unique_ptr<TDesignDlg> dlg;
    // This and the two lists below get one entry for each chooser that was run, oldest first.
    std::vector<QColor> opened;
    std::vector<QString> seenDirectory;
    std::vector<QString> seenFilter;
};

TEST_F(DesignDlgTest, WindowDefinition)
{
    ExpectFixedDialogFrame(dlg.get(), QSize(292, 180), true);
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("デザイン設定"));
    EXPECT_EQ(dlg->property("helpContext").toInt(), 4);
    ExpectControls(dlg.get(),
                   {
                       {"GroupBox1", "QGroupBox", "DesignDlg", {6, 6, 278, 80}, "配色"},
                       {"Label1", "QLabel", "GroupBox1", {10, 51, 12, 13}, "左", true},
                       {"Label2", "QLabel", "GroupBox1", {146, 51, 12, 13}, "右", true},
                       {"ColBtn1", "QPushButton", "GroupBox1", {28, 18, 101, 22}, "背景(&B)"},
                       {"ColBtn6", "QPushButton", "GroupBox1", {164, 18, 101, 22}, "ｱｸﾃｨﾌﾞな輪郭"},
                       {"ColBtn2", "QPushButton", "GroupBox1", {28, 48, 50, 22}, "上端"},
                       {"ColBtn3", "QPushButton", "GroupBox1", {78, 48, 50, 22}, "下端"},
                       {"ColBtn4", "QPushButton", "GroupBox1", {164, 48, 50, 22}, "上端"},
                       {"ColBtn5", "QPushButton", "GroupBox1", {214, 48, 50, 22}, "下端"},
                       {"GroupBox2", "QGroupBox", "DesignDlg", {8, 98, 278, 52}, "背景画像(&I)"},
                       {"BgImgEdit", "QLineEdit", "GroupBox2", {6, 18, 168, 21}, ""},
                       {"BgImgBtn", "QPushButton", "GroupBox2", {176, 17, 45, 24}, "..."},
                       {"BgImgCheckBox", "QCheckBox", "GroupBox2", {226, 17, 43, 12}, "有効"},
                       {"StretchChkBox", "QCheckBox", "GroupBox2", {226, 33, 43, 12}, "拡大"},
                       {"HideTbarChkBox", "QCheckBox", "DesignDlg", {12, 160, 175, 13}, "最大化時にタイトルバーを隠す"},
                   });
    // The tags follow the numbers in the button names, not the layout: ColBtn6 carries 5 although
    // it sits in the first row beside ColBtn1.
    const std::pair<QPushButton*, int> tags[] = {{dlg->ColBtn1, 0}, {dlg->ColBtn2, 1}, {dlg->ColBtn3, 2},
                                                 {dlg->ColBtn4, 3}, {dlg->ColBtn5, 4}, {dlg->ColBtn6, 5}};
    for (const auto& [button, tag] : tags)
        EXPECT_EQ(button->property("tag").toInt(), tag) << button->objectName().toStdString();
    EXPECT_TRUE(dlg->BgImgEdit->isReadOnly());
    EXPECT_EQ(dlg->BgImgEdit->focusPolicy(), Qt::ClickFocus); // not a tab stop
    // Ten stops and the first again; BgImgEdit, which takes focus by click only, is passed over.
    EXPECT_THAT(TabChain(dlg->ColBtn1, 11),
                ElementsAre("ColBtn1", "ColBtn6", "ColBtn2", "ColBtn3", "ColBtn4", "ColBtn5", "BgImgBtn",
                            "BgImgCheckBox", "StretchChkBox", "HideTbarChkBox", "ColBtn1"));
}

// Every control of a group sits inside the group's frame: below its title
// (whose line the frame's top edge is) and clear of its other edges.
TEST_F(DesignDlgTest, ControlsSitInsideTheirGroupsFrame)
{
    dlg->show();
    for (QGroupBox* group : {dlg->GroupBox1, dlg->GroupBox2}) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        // The style works out the title's rectangle from these flags, the text and the widget's
        // state, so they have to be filled in as the group box would do it.
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        const QRect frame = group->rect();
        // Direct children only, since their geometry is relative to the group and can be compared
        // with its rectangle without any mapping.
        for (QWidget* control : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect at = control->geometry();
            // The bottom edge keeps one more pixel free than the sides. GroupBox2 is 52 high, so
            // its last row is 51 and a control has to end above row 50; StretchChkBox, at 33 and
            // 12 high, ends at 44.
            EXPECT_TRUE(at.top() > label.bottom() && at.bottom() < frame.bottom() - 1 && at.left() > frame.left() &&
                        at.right() < frame.right())
                << control->objectName().toStdString() << " at y " << at.top() << ".." << at.bottom()
                << ", the title down to y " << label.bottom() << ", the frame's bottom at " << frame.bottom();
        }
    }
}

TEST_F(DesignDlgTest, EachColourButtonSetsItsSettingTheWindowColourAndTheGradients)
{
    // Pairs a button, as a pointer to a dialog member, with the setting it has to change.
    struct Case {
        QPushButton* TDesignDlg::*button;
        TColor* setting;
    };
    const Case cases[] = {
        {&TDesignDlg::ColBtn1, &main->Design.BackgroundColor},
        {&TDesignDlg::ColBtn2, &main->Instr.Field.field_prm.LeftUpperColor},
        {&TDesignDlg::ColBtn3, &main->Instr.Field.field_prm.LeftLowerColor},
        {&TDesignDlg::ColBtn4, &main->Instr.Field.field_prm.RightUpperColor},
        {&TDesignDlg::ColBtn5, &main->Instr.Field.field_prm.RightLowerColor},
        {&TDesignDlg::ColBtn6, &main->Instr.Field.field_prm.ActiveColor},
    };
    dlg->show();
    for (const Case& c : cases) {
        QPushButton* button = dlg.get()->*c.button;
        SCOPED_TRACE(button->objectName().toStdString());
        // Puts back what the case before changed, so each button is judged on its own setting.
        ResetFieldSettings();
        *c.setting = 0x123456; // red 0x56, green 0x34, blue 0x12
        // A colour that no setting holds, so the check further down fails unless the click really
        // recolours the window from the settings.
        main->SetColor(0x777777);
        opened.clear();
        AnswerColour(QColor(0x0A, 0x0B, 0x0C));

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], QColor(0x56, 0x34, 0x12)); // opened at the setting's colour
        // Red goes to the low byte: 0A, 0B and 0C for red, green and blue are stored as 0x0C0B0A.
        EXPECT_EQ(*c.setting, 0x0C0B0A);
        EXPECT_EQ(main->Client->palette().color(QPalette::Window),
                  QColor(main->Design.BackgroundColor & 0xFF, (main->Design.BackgroundColor >> 8) & 0xFF,
                         (main->Design.BackgroundColor >> 16) & 0xFF));
        // Gradients: bottom row takes the lower colour, the top row is one step short of the upper.
        EXPECT_EQ(main->Instr.Field.Bars[0].GradientColor, main->Instr.Field.field_prm.LeftLowerColor);
        // Bar 12 starts the right half as bar 0 starts the left one, so it takes the right lower
        // colour; bar 11 is the last of the left half.
        EXPECT_EQ(main->Instr.Field.Bars[12].GradientColor, main->Instr.Field.field_prm.RightLowerColor);
        // The setting reaches the screen in two steps, first the bar's gradient colour and then
        // the widget's fill, and both have to be up to date after the click.
        EXPECT_EQ(main->BarWidgets[0]->FillColor(), main->Instr.Field.Bars[0].GradientColor);
        EXPECT_EQ(main->BarWidgets[12]->FillColor(), main->Instr.Field.Bars[12].GradientColor);
        EXPECT_EQ(main->BarWidgets[11]->FillColor(), main->Instr.Field.Bars[11].GradientColor);
        // The strip under the button shows the new colour, the caption stays.
        auto* swatch = dlg->GroupBox1->findChild<QFrame*>(button->objectName() + "Swatch");
        ASSERT_NE(swatch, nullptr);
        EXPECT_EQ(swatch->palette().color(QPalette::Window), QColor(0x0A, 0x0B, 0x0C));
        // QRect::bottom() is the last row inside, so + 2 leaves one row free: ColBtn1 covers rows
        // 18 to 39, row 40 is empty, and the strip starts at 41.
        EXPECT_EQ(swatch->geometry().top(), button->geometry().bottom() + 2);
        EXPECT_TRUE(swatch->isVisibleTo(dlg.get()));
    }
}

TEST_F(DesignDlgTest, PickingTheSameColourStillRecolours)
{
    main->Instr.Field.field_prm.LeftLowerColor = 0x00FF00;
    // Bar and window get colours that do not match the settings. Confirming the unchanged colour
    // has to put both right, so the dialog must act on the OK and not on a difference.
    main->Instr.Field.Bars[0].GradientColor = 0x424242;
    main->SetColor(0x777777);
    AnswerColour(QColor(0, 0xFF, 0));
    dlg->show();
    QTest::mouseClick(dlg->ColBtn3, Qt::LeftButton);
    EXPECT_EQ(main->Instr.Field.field_prm.LeftLowerColor, 0x00FF00);
    EXPECT_EQ(main->Instr.Field.Bars[0].GradientColor, 0x00FF00);
    EXPECT_EQ(main->Client->palette().color(QPalette::Window), QColor(0, 0, 0));
}

TEST_F(DesignDlgTest, CancellingTheColourDialogChangesNothing)
{
    main->SetColor(0x777777);
    // These two off-setting colours have to survive: a cancel that still recoloured would replace
    // them with the values from the settings.
    main->Instr.Field.Bars[0].GradientColor = 0x424242;
    AnswerColour(QColor());
    dlg->show();
    // Set back after the dialog is shown, so that a paint caused by the showing is not blamed on
    // the click.
    paints.count = 0;
    QTest::mouseClick(dlg->ColBtn1, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(main->Design.BackgroundColor, 0x000000);
    EXPECT_EQ(main->Instr.Field.Bars[0].GradientColor, 0x424242);
    EXPECT_EQ(main->Client->palette().color(QPalette::Window), QColor(0x77, 0x77, 0x77));
    EXPECT_EQ(paints.count, 0);
}

TEST_F(DesignDlgTest, ChoosingAPictureTurnsItOnAndKeepsThePreviousWhenItCannotBeDecoded)
{
    const QString red = WritePicture(dir.filePath("red.png"), QSize(8, 4), Qt::red, "PNG");
    const QString broken = dir.filePath("broken.png");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no picture");
    }
    // Choosing a picture may switch the picture on but must leave the stretching alone, which is
    // checked after the click.
    main->Design.StretchBgImage = true;
    dlg->show();
    EXPECT_FALSE(dlg->BgImgCheckBox->isChecked());

    AnswerFile(red, QString::fromUtf8("PNGファイル(*.PNG)"));
    paints.count = 0;
    // The hook answers at once, so the click returns only when the choice has been carried out and
    // the results can be read on the next line.
    QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);
    EXPECT_EQ(main->Design.BgImage, red.toStdString());
    EXPECT_EQ(dlg->BgImgEdit->text(), red);
    EXPECT_TRUE(main->Design.EnableBgImage);
    EXPECT_TRUE(dlg->BgImgCheckBox->isChecked());
    EXPECT_TRUE(main->Design.StretchBgImage);
    EXPECT_EQ(bitmap->Width(), 8);
    EXPECT_EQ(bitmap->ScanLine(0)[2], 0xFF); // B, G, R: red
    EXPECT_GE(paints.count, 1);

    // Switched off by the user, then a file that does not decode is chosen.
    ClickBox(dlg->BgImgCheckBox);
    // Switched off first, so that the second choice has to switch it on again by itself.
    EXPECT_FALSE(main->Design.EnableBgImage);
    AnswerFile(broken);
    QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);
    // Name and switch follow the user's choice even when the file cannot be decoded; the picture
    // in memory is replaced only by one that was read.
    EXPECT_EQ(main->Design.BgImage, broken.toStdString());
    EXPECT_EQ(dlg->BgImgEdit->text(), broken);
    EXPECT_TRUE(main->Design.EnableBgImage);
    EXPECT_TRUE(dlg->BgImgCheckBox->isChecked());
    EXPECT_EQ(bitmap->Width(), 8);
    EXPECT_EQ(bitmap->ScanLine(0)[2], 0xFF);
    // The main window goes on showing the red picture.
    EXPECT_EQ(main->Client->grab().toImage().pixelColor(1, 1), QColor(Qt::red));
}

TEST_F(DesignDlgTest, MissingFileOrCancelChangesNothing)
{
    const QString red = WritePicture(dir.filePath("red.png"), QSize(8, 4), Qt::red, "PNG");
    main->Design.BgImage = red.toStdString();
    dlg->show();
    // Three answers that lead nowhere: a file that does not exist, a folder name that was never
    // created, and a cancel.
    for (const QString& answer : {dir.filePath("gone.png"), dir.filePath("sub/"), QString()}) {
        SCOPED_TRACE(answer.toStdString());
        paints.count = 0;
        AnswerFile(answer);
        QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);
        EXPECT_EQ(main->Design.BgImage, red.toStdString());
        EXPECT_FALSE(main->Design.EnableBgImage);
        EXPECT_FALSE(dlg->BgImgCheckBox->isChecked());
        // The setting names a good picture, but nothing has loaded it here, so a bitmap that is no
        // longer empty would mean that the failed choice had triggered a load.
        EXPECT_TRUE(bitmap->Empty());
        EXPECT_EQ(paints.count, 0);
    }
}

TEST_F(DesignDlgTest, PictureDialogSetUp)
{
    const QString pictures = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    WritePicture(pictures + "/photo.jpg", QSize(64, 32), Qt::blue, "JPEG");
    WritePicture(pictures + "/shot.JPG", QSize(4, 4), Qt::blue, "JPEG");
    WritePicture(pictures + "/camera.jpeg", QSize(4, 4), Qt::blue, "JPEG");
    WritePicture(pictures + "/plain.png", QSize(4, 4), Qt::blue, "PNG");
    WritePicture(pictures + "/typed.bmp", QSize(2, 2), Qt::green, "BMP");

    // Filled inside the hook by reference and checked after the click, when the chooser itself no
    // longer needs to exist.
    QStringList filters, listed;
    QString title, suffix, typedName, previewSize;
    QFileDialog::Options options;
    QSize previewPicture;
    dlg->ExecOpenPictDialog = [&](QFileDialog& d) {
        title = d.windowTitle();
        filters = d.nameFilters();
        suffix = d.defaultSuffix();
        options = d.options();
        seenDirectory.push_back(d.directory().absolutePath());
        seenFilter.push_back(d.selectedNameFilter());
        d.setDirectory(pictures); // the user goes to the pictures' folder
        d.selectNameFilter(filters.value(1)); // and picks the JPEG entry
        d.show();
        // Object name inside Qt's own file dialog, as is fileNameEdit below. A platform dialog has
        // no such children, so this depends on DontUseNativeDialog.
        auto* list = d.findChild<QListView*>("listView");
        EXPECT_NE(list, nullptr);
        if (list == nullptr)
            return false;
        // The folder is read in the background.
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) >= 3; }, 5000));
        // Gives late rows time to arrive, so that a file the filter should have kept out would be
        // listed too.
        QTest::qWait(100);
        listed.clear();
        for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i)
            listed << list->model()->index(i, 0, list->rootIndex()).data().toString();
        // Highlighting a picture shows it in the preview pane.
        const QModelIndex photo = list->model()->index(listed.indexOf("photo.jpg"), 0, list->rootIndex());
        // A real click on the item's rectangle, in the coordinates of the viewport, which is the
        // widget that receives the mouse in an item view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(photo).center());
        auto* image = d.findChild<QLabel*>("PreviewImage");
        auto* size = d.findChild<QLabel*>("PreviewSize");
        EXPECT_TRUE(image != nullptr && size != nullptr);
        if (image != nullptr && image->pixmap().isNull() == false)
            previewPicture = image->pixmap().size();
        if (size != nullptr)
            previewSize = size->text();
        // The user types a name without extension.
        auto* name = d.findChild<QLineEdit*>("fileNameEdit");
        EXPECT_NE(name, nullptr);
        if (name == nullptr)
            return false;
        // The click on the photo may have put its name here, so the field is emptied before
        // typing.
        name->clear();
        // No extension: the default suffix has to make typed.BMP of it, and the file on disk is
        // typed.bmp.
        QTest::keyClicks(name, "typed");
        return true;
    };
    dlg->show();
    QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);

    EXPECT_EQ(title, QString::fromUtf8("背景画像の選択"));
    ASSERT_EQ(filters.size(), 5);
    EXPECT_THAT(filters.mid(0, 4),
                ElementsAre(QString::fromUtf8("ビットマップ (*.bmp)"), QString::fromUtf8("JPEGファイル(*.JPG *.JPEG)"),
                            QString::fromUtf8("PNGファイル(*.PNG)"), QString::fromUtf8("GIFファイル(*.GIF)")));
    // The fifth lists every format the loader reads.
    EXPECT_TRUE(filters[4].startsWith(QString::fromUtf8("すべての画像ファイル ("))) << filters[4].toStdString();
    // Each pattern has to be followed by a blank or the closing bracket, so a longer pattern that
    // merely begins with it does not count.
    for (const char* pattern : {"*.bmp", "*.jpg", "*.jpeg", "*.png", "*.gif", "*.ppm", "*.xpm"})
        EXPECT_TRUE(filters[4].contains(QString::fromLatin1(pattern) + ' ') ||
                    filters[4].contains(QString::fromLatin1(pattern) + ')'))
            << pattern << " not in " << filters[4].toStdString();
    EXPECT_EQ(suffix, "BMP");
    EXPECT_TRUE(options & QFileDialog::DontUseNativeDialog);
    // The JPEG entry lists photo.jpg and camera.jpeg as well, and nothing else.
    listed.sort();
    EXPECT_THAT(listed, ElementsAre("camera.jpeg", "photo.jpg", "shot.JPG"));
    EXPECT_EQ(previewPicture, QSize(64, 32));
    EXPECT_EQ(previewSize, "64 x 32");
    // The typed name was looked for with BMP added, and found whatever the case.
    EXPECT_EQ(main->Design.BgImage, (pictures + "/typed.bmp").toStdString());
    EXPECT_EQ(bitmap->Width(), 2);

    // The next showing starts in that picture's folder, at the filter last confirmed;
    // a cancelled showing leaves the remembered filter as it was.
    AnswerFile(QString(), QString::fromUtf8("GIFファイル(*.GIF)"));
    QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);
    AnswerFile(QString());
    QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);
    // One entry from the hook above and one from each of the two cancelled showings; the indices
    // below rely on it.
    ASSERT_EQ(seenDirectory.size(), 3u);
    // At first every picture shows, so that a folder of photographs is not empty.
    EXPECT_TRUE(seenFilter[0].startsWith(QString::fromUtf8("すべての画像ファイル ("))) << seenFilter[0].toStdString();
    EXPECT_EQ(seenDirectory[1], pictures);
    EXPECT_EQ(seenFilter[1], QString::fromUtf8("JPEGファイル(*.JPG *.JPEG)"));
    EXPECT_EQ(seenFilter[2], QString::fromUtf8("JPEGファイル(*.JPG *.JPEG)"));
}

// Where the picture chooser opens: the current picture's folder while it is
// there, else the user's pictures folder, never the program's working folder.
TEST_F(DesignDlgTest, PictureChooserOpensAtThePictureOrInThePicturesFolder)
{
    const QString home = dir.filePath("home");
    const QString photos = home + "/Fotos";
    const QString kept = dir.filePath("kept");
    // mkpath creates missing parents too, so home exists after this without a step of its own.
    for (const QString& folder : {photos, kept, home + "/.config"})
        ASSERT_TRUE(QDir().mkpath(folder));
    QFile dirs(home + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    dirs.close();
    // The environment belongs to the whole process, so the old values are kept for the tests that
    // run later.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home));
    // With this variable unset, the user-dirs file is looked for in .config below HOME, where this
    // test has written it.
    qunsetenv("XDG_CONFIG_HOME");
    const struct {
        QString picture;
        QString opensIn;
    } cases[] = {
        {QString(), photos},
        {kept + "/a.png", kept},
        {dir.filePath("gone") + "/a.png", photos},
    };
    for (const auto& c : cases) {
        // The chooser is cancelled each time, so the picture's name stays as set here and only the
        // folder it opened at is of interest.
        main->Design.BgImage = c.picture.toStdString();
        AnswerFile(QString());
        QTest::mouseClick(dlg->BgImgBtn, Qt::LeftButton);
        ASSERT_FALSE(seenDirectory.empty());
        EXPECT_EQ(seenDirectory.back(), c.opensIn) << c.picture.toStdString();
    }
    qputenv("HOME", oldHome);
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing; the first has to be removed again, not set to nothing.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The pictures folder as the user-dirs file names it, and the fallbacks.
TEST(PicturesFolderTest, UserDirsThenPicturesThenHome)
{
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const QString config = dir.filePath("config");
    for (const QString& folder :
         {home + "/Pictures", home + "/Bilder", home + "/My \"Pics\"", config, dir.filePath("abs")})
        ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        // The text goes into the file as it stands, so \" in the source is a quote and \\\" is an
        // escaped quote for the parser to undo.
        const char* file; // user-dirs.dirs, nullptr: none
        QString expected;
    } cases[] = {
        {nullptr, home + "/Pictures"},
        {"# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home + "/My \"Pics\""},
        {"XDG_PICTURES_DIR=\"$HOME/Nowhere\"\n", home + "/Pictures"}, // gone: the next
        {"XDG_PICTURES_DIR=\"relative/Bilder\"\n", home + "/Pictures"}, // not of the allowed kind
        {"XDG_DOWNLOAD_DIR=\"$HOME/Bilder\"\n", home + "/Pictures"},
    };
    for (const auto& c : cases) {
        // The file of the case before has to go, or the case without a file would read it.
        QFile::remove(config + "/user-dirs.dirs");
        if (c.file != nullptr) {
            QFile f(config + "/user-dirs.dirs");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.file);
        }
        // The variables come from this function and not from the process, so HOME and
        // XDG_CONFIG_HOME need not be changed; any other name reads as unset.
        const auto env = [&](const char* name) {
            return QString(name) == "HOME" ? home : QString(name) == "XDG_CONFIG_HOME" ? config : QString();
        };
        EXPECT_EQ(PicturesFolder(env), c.expected) << (c.file ? c.file : "(no file)");
    }
    // An absolute path is taken as it is; with no Pictures folder, home.
    {
        QFile f(config + "/user-dirs.dirs");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("XDG_PICTURES_DIR=\"" + dir.filePath("abs") + "\"\n").toUtf8());
    }
    const auto env = [&](const char* name) { return QString(name) == "HOME" ? home : QString(); };
    // Without XDG_CONFIG_HOME the file is looked for in ~/.config, where there is none.
    EXPECT_EQ(PicturesFolder(env), home + "/Pictures");
    const auto withConfig = [&](const char* name) {
        return QString(name) == "HOME" ? home : QString(name) == "XDG_CONFIG_HOME" ? config : QString();
    };
    EXPECT_EQ(PicturesFolder(withConfig), dir.filePath("abs"));
    // Takes away the two earlier choices one after the other, the Pictures folder and then the
    // user-dirs file, so that home alone is left.
    ASSERT_TRUE(QDir(home + "/Pictures").removeRecursively());
    QFile::remove(config + "/user-dirs.dirs");
    EXPECT_EQ(PicturesFolder(withConfig), home);
}

TEST_F(DesignDlgTest, CheckBoxesWriteBackAndRepaint)
{
    // Pairs a check box with its setting and says whether the main window has to repaint; hiding
    // the title bar does not alter the client area, so that box must cause none.
    struct Case {
        QCheckBox* TDesignDlg::*box;
        bool* setting;
        bool repaints;
    };
    const Case cases[] = {
        {&TDesignDlg::BgImgCheckBox, &main->Design.EnableBgImage, true},
        {&TDesignDlg::StretchChkBox, &main->Design.StretchBgImage, true},
        {&TDesignDlg::HideTbarChkBox, &main->Design.HideTitlebar, false},
    };
    dlg->show();
    for (const Case& c : cases) {
        QCheckBox* box = dlg.get()->*c.box;
        SCOPED_TRACE(box->objectName().toStdString());
        // The fixture starts with the three settings off, so the first click switches on and the
        // second off again.
        for (bool expected : {true, false}) {
            paints.count = 0;
            ClickBox(box);
            EXPECT_EQ(*c.setting, expected);
            EXPECT_EQ(paints.count > 0, c.repaints);
        }
    }
    // Toggling the title-bar box does not change the main window's state.
    EXPECT_FALSE(main->isMaximized());
}

TEST_F(DesignDlgTest, ShowingPutsTheSettingsInAndAgainChangesNothing)
{
    // A path that leads nowhere: showing copies the text into the field and neither checks nor
    // clears it.
    main->Design.BgImage = "/no/such/folder/pic.bmp";
    main->Design.EnableBgImage = true;
    main->Design.StretchBgImage = true;
    main->Design.HideTitlebar = true;
    dlg->show();
    EXPECT_EQ(dlg->BgImgEdit->text(), "/no/such/folder/pic.bmp");
    EXPECT_TRUE(dlg->BgImgCheckBox->isChecked());
    EXPECT_TRUE(dlg->StretchChkBox->isChecked());
    EXPECT_TRUE(dlg->HideTbarChkBox->isChecked());

    dlg->hide();
    // Counted from the second showing only. The boxes hold the right state by then, so putting the
    // settings in reports no change and the main window is left alone.
    paints.count = 0;
    dlg->show();
    EXPECT_EQ(main->Design.BgImage, "/no/such/folder/pic.bmp");
    EXPECT_TRUE(main->Design.EnableBgImage);
    EXPECT_TRUE(main->Design.StretchBgImage);
    EXPECT_TRUE(main->Design.HideTitlebar);
    EXPECT_EQ(paints.count, 0);
}

// ---------------------------------------------------------------- about box

TEST(AboutBoxTest, WindowDefinition)
{
    TAboutBox box;
    // The box as designed, with the licence and the credits between the panel and
    // the button, which moves down by their height.
    ExpectFixedDialogFrame(&box, QSize(282, 147 + 52), false);
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(box.property("helpContext").toInt(), 6);
    ExpectControls(&box,
                   {
                       {"Panel1", "QFrame", "AboutBox", {8, 8, 265, 97}, nullptr},
                       {"Image1", "QLabel", "Panel1", {16, 16, 32, 32}, nullptr},
                       {"ProductName", "QLabel", "Panel1", {68, 12, 130, 21}, "Aurelo"},
                       {"Version", "QLabel", "Panel1", {77, 68, 113, 13}, "Version 1.00"},
                       {"OKButton", "QPushButton", "AboutBox", {103, 116 + 52, 75, 25}, "OK"},
                       {"Credits", "QLabel", "AboutBox", {8, 110, 265, 52}, nullptr},
                   });
    // Sized to its text from its place.
    EXPECT_EQ(box.Label1->text(), QString::fromUtf8("アウレロ"));
    EXPECT_EQ(box.Label1->pos(), QPoint(116, 40));
    EXPECT_EQ(box.Label1->size(), box.Label1->sizeHint());
    EXPECT_EQ(box.ProductName->font().pixelSize(), 21);
    EXPECT_TRUE(box.ProductName->font().bold() && box.ProductName->font().italic());
    EXPECT_EQ(box.Label1->font().pixelSize(), 16);
    // The Japanese system faces are drawn with the installed Japanese gothic faces.
    EXPECT_EQ(QFontInfo(box.ProductName->font()).family(), "IPAGothic");
    EXPECT_EQ(QFontInfo(box.Label1->font()).family(), "IPAPGothic");
    EXPECT_EQ(box.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
    EXPECT_TRUE(box.OKButton->isDefault());
    EXPECT_FALSE(box.Image1->pixmap().isNull());
}

// The credits name the licence, the synthesizer library and the SoundFont
// that plays by its own name, worked out at each showing.
TEST(AboutBoxTest, CreditsNameTheLicenceTheLibraryAndTheSoundFont)
{
    QTemporaryDir dir;
    const std::string font = (dir.path() + "/mine.sf2").toStdString();
    {
        // The four underscores are where a chunk's size belongs and hold no true length, so the
        // name has to be found although the outer sizes do not fit the file.
        std::string riff = "RIFF____sfbkLIST____INFO";
        const std::string name = "My Piano Set";
        // The lengths are given because the bytes contain zeros, at which a plain literal would
        // end. The size is 4, low byte first, then two 16-bit numbers, 2 and 1.
        riff += "ifil" + std::string("\x04\0\0\0\x02\0\x01\0", 8);
        // The size counts the closing zero: "My Piano Set" has 12 characters, so the size byte is
        // 13, followed by three zero bytes for the rest of the 32-bit number.
        riff += "INAM" + std::string(1, static_cast<char>(name.size() + 1)) + std::string(3, '\0') + name + '\0';
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the box reads it.
        std::ofstream(font, std::ios::binary) << riff;
    }
    TAboutBox box;
    std::string path;
    // Hands out the path by reference, so setting path between the two showings is enough to
    // change what the credits say.
    box.SoundFontPath = [&path] { return path; };
    // exec blocks until the box is closed. The timer fires inside its event loop, after the box is
    // shown, and ends it.
    QTimer::singleShot(0, &box, [&box] { box.done(QDialog::Accepted); });
    box.exec();
    // One line break makes two lines: with an empty path the line for the SoundFont is left out.
    EXPECT_EQ(box.Credits->text().count('\n'), 1) << "licence and library only: " << box.Credits->text().toStdString();
    EXPECT_TRUE(box.Credits->text().contains("MIT"));
    EXPECT_TRUE(box.Credits->text().contains("FluidSynth 2.")) << box.Credits->text().toStdString();
    path = font;
    QTimer::singleShot(0, &box, [&box] { box.done(QDialog::Accepted); });
    box.exec();
    EXPECT_TRUE(box.Credits->text().endsWith("SoundFont: My Piano Set (mine.sf2)"))
        << box.Credits->text().toStdString();
    EXPECT_TRUE(box.Credits->isVisibleTo(&box));
}

// A SoundFont's own name, from the INFO list of its head; nothing from what is
// no SoundFont, names nothing, or lies about its sizes.
TEST(SoundFontNameTest, TheInfoListsNameOrNothing)
{
    QTemporaryDir dir;
    // RIFF numbers are stored low byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    // Chunks start at even offsets. A body of odd length gets one zero byte that its size does not
    // count: "EMU8000" is 7 long, and the next chunk begins 8 bytes on.
    const auto chunk = [&](const std::string& id, const std::string& body) {
        return id + u32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
    };
    const auto info = [&](const std::string& subs) { return chunk("LIST", "INFO" + subs); };
    // The outer size covers the form name "sfbk" as well as the body, hence the + 4.
    const auto file = [&](const std::string& body) {
        return "RIFF" + u32(static_cast<std::uint32_t>(body.size() + 4)) + "sfbk" + body;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string name;
    } cases[] = {
        {"a name", file(info(chunk("ifil", "abcd") + chunk("INAM", std::string("Fluid R3 GM\0", 12)))), "Fluid R3 GM"},
        {"odd sizes padded", file(info(chunk("isng", "EMU8000") + chunk("INAM", std::string("Odd\0", 4)))), "Odd"},
        {"no name", file(info(chunk("ifil", "abcd"))), ""},
        {"not a SoundFont", "RIFF" + u32(4) + "WAVE", ""},
        {"a name past the end", file(info("INAM" + u32(1000) + "short")), ""},
        {"a list past the end", "RIFF" + u32(100) + "sfbk" + "LIST" + u32(0xFFFFFFF0) + "INFO", ""},
        {"controls taken out", file(info(chunk("INAM", std::string("A\tB\0", 4)))), "A B"},
        {"empty", "", ""},
    };
    // Each case overwrites the same file. The size 0xFFFFFFF0 matters because adding an offset to
    // it in 32 bits would wrap round: plus 20 it is 4, which looks as if it lay inside the file.
    for (const auto& c : cases) {
        const std::string path = (dir.path() + "/f.sf2").toStdString();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(SoundFontName(path), c.name) << c.what;
    }
    EXPECT_EQ(SoundFontName((dir.path() + "/none.sf2").toStdString()), "");
    // A pipe in the file's place is not opened (nothing waits).
    const std::string fifo = (dir.path() + "/fifo.sf2").toStdString();
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here, so a reader that tried would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(SoundFontName(fifo), "");
    // The General MIDI SoundFont the synthesizer plays, where it is installed.
    if (QFileInfo::exists("/usr/share/sounds/sf2/FluidR3_GM.sf2")) {
        EXPECT_EQ(SoundFontName("/usr/share/sounds/sf2/FluidR3_GM.sf2"), "Fluid R3 GM");
    }
}

TEST(AboutBoxTest, OkAndEnterEndTheModalShowingWithResultOne)
{
    TAboutBox box;
    // The same box is run twice, so the second round also shows that it can be opened again after
    // it was closed.
    for (bool enter : {false, true}) {
        QTimer::singleShot(0, &box, [&box, enter] {
            if (enter)
                QTest::keyClick(&box, Qt::Key_Return);
            else
                QTest::mouseClick(box.OKButton, Qt::LeftButton);
        });
        // 1 is QDialog::Accepted. Enter is sent to the box, not to the button, and reaches OK
        // because that is the default button.
        EXPECT_EQ(box.exec(), 1);
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.Version->text(), "Version 1.00");
    }
}

// ---------------------------------------------------------------- help

TEST(DialogHelpTest, F1InADialogOpensItsTopic)
{
    // Has to come before the key clicks, since F1 does nothing in these dialogs until the help key
    // is installed.
    InstallHelpKey();
    RecordingMidiOutput rec;
    Instrument inst(rec);
    // The sound dialog reads device and programs from the port when it is shown, so the instrument
    // needs one, though it stays closed.
    inst.NewPort();
    DesignSettings settings;
    {
        TSoundDlg sound(inst);
        TDesignDlg design(settings, inst.Field);
        TAboutBox about;
        // Dialog, a control inside it, and the topic number. The key goes to the control, so the
        // topic has to be found from there by way of its dialog.
        const std::tuple<QDialog*, QWidget*, int> cases[] = {
            {&sound, sound.PrgCmbBox2, 3}, {&design, design.StretchChkBox, 4}, {&about, about.OKButton, 6}};
        for (const auto& [dialog, control, context] : cases) {
            SCOPED_TRACE(context);
            dialog->show();
            dialog->activateWindow();
            // Focus and keys depend on the active window, so the test waits for that before it
            // sets the focus.
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            control->setFocus();
            QTest::keyClick(control, Qt::Key_F1);
            ASSERT_NE(CurrentHelpWindow(), nullptr);
            EXPECT_EQ(CurrentHelpWindow()->Browser->source(), QUrl(HelpPageFor(context)));
            dialog->hide();
        }
    }
    // The help window is shared by the whole program and outlives the dialogs, so it is taken down
    // here and not left for the next test.
    DestroyHelpWindow();
}

TEST(VersionTextTest, Formats)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1.0.0.0", "Version 1.00"},   {"1.2.3.4", "Version 1.23"},
        {"2.10.5.0", "Version 2.105"}, {"", ""},
        {"1.2", "Version 1.20"},       {"1.2.x", ""},
    };
    for (const auto& [version, text] : cases)
        EXPECT_EQ(VersionText(version), text) << version;
    EXPECT_EQ(ProductVersion(), "1.0.0.0");
}

} // namespace

// The windows' Japanese fonts are mapped once the application exists.
const OffscreenApplication kApplication([](int& argc, char** argv) {
    // QApplication keeps a reference to argc for as long as it lives, so the function takes it by
    // reference; a copy would be gone when the function returns.
    auto app = std::make_unique<QApplication>(argc, argv);
    MapJapaneseFonts();
    return app;
});
