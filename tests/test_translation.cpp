// The interface language: chosen from the environment, English captions with
// their access keys, every caption fitting its control at the dialogs' fixed
// sizes, a name for every control, help pages and Qt's own texts in the same
// language. The real windows, offscreen, with the fonts of the desktop.
#include "devices/system_midi_output.h"
#include "storage/profile_file.h"
#include "support/offscreen_main.h"
#include "support/recording_output.h"
#include "support/fake_synth.h"
#include "ui/about_box.h"
#include "ui/application.h"
#include "ui/bar_widget.h"
#include "ui/design_dlg.h"
#include "ui/error_text.h"
#include "ui/help.h"
#include "ui/help_window.h"
#include "ui/main_form.h"
#include "ui/sound_dlg.h"
#include "engine/instrument_names.h"
#include "ui/translation.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload must sit in the namespace
// QString belongs to. The two macros open and close the namespace Qt was configured with and
// expand to nothing where it has none. Without the overload a failed comparison would not show the
// string as plain text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// ---------------------------------------------------------------- the choice

struct LanguageCase {
    // A name missing here stands for an unset variable, which is not the same as one set to an
    // empty string; the rows below use both.
    std::map<std::string, std::string> env;
    UiLanguage expected;
};

TEST(InterfaceLanguage, FirstSetVariableDecides)
{
    const auto En = UiLanguage::English;
    const auto Ja = UiLanguage::Japanese;
    const std::vector<LanguageCase> cases = {
        {{}, Ja},
        {{{"LANG", "en_US.UTF-8"}}, En},
        {{{"LANG", "en"}}, En},
        {{{"LANG", "en_GB@euro"}}, En},
        {{{"LANGUAGE", "en"}}, En}, // also under the C locale, unlike glibc
        {{{"LANG", "C"}}, Ja},
        {{{"LANG", "C.UTF-8"}}, Ja},
        {{{"LANG", "POSIX"}}, Ja},
        {{{"LANG", "ja_JP.UTF-8"}}, Ja},
        {{{"LANG", "ja"}}, Ja},
        {{{"LANG", "C.utf8"}}, Ja},
        // Every other language reads English.
        {{{"LANG", "de_DE.UTF-8"}}, En},
        {{{"LANG", "fr_FR"}}, En},
        {{{"LANG", "eo"}}, En},
        {{{"LANG", "enx_XX"}}, En},
        {{{"LANG", "Ca_ES"}}, En},
        // The order LANGUAGE, LC_ALL, LC_MESSAGES, LANG; empty ones are passed over.
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, En},
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, Ja},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "en_US.UTF-8"}}, Ja},
        {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, En},
        {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, En},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, Ja},
        {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, En},
        {{{"LANGUAGE", ""}, {"LANG", "en_US.UTF-8"}}, En},
        {{{"LANGUAGE", "ja"}, {"LANG", "en_US.UTF-8"}}, Ja},
        // LANGUAGE is a list: the first English or Japanese entry wins, and a
        // list of neither leaves the choice to the locale.
        {{{"LANGUAGE", "de:en_GB:ja"}}, En},
        {{{"LANGUAGE", "ja:en"}}, Ja},
        {{{"LANGUAGE", "de:fr"}, {"LANG", "en_US.UTF-8"}}, En},
        {{{"LANGUAGE", "de:fr"}, {"LANG", "ja_JP.UTF-8"}}, Ja},
        {{{"LANGUAGE", "de"}}, Ja},
        {{{"LANGUAGE", "ja"}, {"LANG", "de_DE.UTF-8"}}, Ja},
        {{{"LANGUAGE", ":en"}}, En},
    };
    for (const LanguageCase& c : cases) {
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string shown;
        for (const auto& [k, v] : c.env)
            shown += k + "=" + v + " ";
        EXPECT_EQ(InterfaceLanguage(env), c.expected) << shown;
    }
}

TEST(AccessKey, RemovedInBothStyles)
{
    // In the Western style only the marker goes. In the Japanese style the whole "(&F)" goes, with
    // a space before it, while dots after it stay. A doubled "&&" stands for one real ampersand.
    // "(&)" has no key letter and loses just the marker, and an ampersand at the very end marks
    // nothing and stays.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("&File"), QStringLiteral("File")},
        {QStringLiteral("Save &As..."), QStringLiteral("Save As...")},
        {QStringLiteral("ファイル(&F)"), QStringLiteral("ファイル")},
        {QStringLiteral("サウンド(&S)..."), QStringLiteral("サウンド...")},
        {QStringLiteral("MIDI (&D)"), QStringLiteral("MIDI")},
        {QStringLiteral("R&&B"), QStringLiteral("R&B")},
        {QStringLiteral("有効"), QStringLiteral("有効")},
        {QStringLiteral("(&)"), QStringLiteral("()")},
        {QStringLiteral("end&"), QStringLiteral("end&")},
    };
    for (const auto& [caption, name] : cases)
        EXPECT_EQ(WithoutAccessKey(caption), name) << caption.toStdString();
}

// ---------------------------------------------------------------- the windows

bool HasJapanese(const QString& text)
{
    // The first range takes in kana, Japanese punctuation and the common ideographs, the second
    // the half-width and full-width forms, without which half-width katakana would only be noticed
    // through a neighbouring ideograph. The curly quotes of the English sentences lie outside
    // both. Being static, the pattern is built once.
    static const QRegularExpression japanese(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(japanese);
}

// Every window of the program, made under one language.
class Windows {
public:
    // The translation is a member initialised before the body runs, so it is in place when the
    // first window is built. Making it later would leave windows constructed without it.
    explicit Windows(UiLanguage language)
        : translation(language)
    {
        // These become the rows of the sound dialog's device list in this order: the tests read
        // the built-in synthesizer at row 0 and a port name from the device layer at row 1.
        rec.names = {kBuiltinSynthName, "Midi Through:Midi Through Port-0 14:0"};
        // A message the main form reports through this callback fails the running test. The
        // settings path lies in the temporary folder, which keeps the test away from the user's
        // own settings file.
        main = std::make_unique<TAureloMainForm>(
            rec, synth, [](const QString& text) { ADD_FAILURE() << text.toStdString(); }, nullptr,
            dir.filePath("AURELO.INI").toStdString());
        // The two settings dialogs are built on objects inside the main form, so the form has to
        // exist before them.
        sound = std::make_unique<TSoundDlg>(main->Instr);
        design = std::make_unique<TDesignDlg>(main->Design, main->Instr.Field);
        about = std::make_unique<TAboutBox>();
        help = std::make_unique<HelpWindow>();
    }

    // Plain pointers for the loops in the tests; the unique_ptr members keep ownership, so the
    // list must not outlive this object.
    std::vector<QWidget*> All() const { return {main.get(), sound.get(), design.get(), about.get(), help.get()}; }
    std::vector<QDialog*> Dialogs() const { return {sound.get(), design.get(), about.get()}; }

    // The order of these members matters, because destruction runs backwards: first the help
    // window and the dialogs, then the main form they were built on, then the synth, the output
    // and the temporary folder handed to that form, and the translation last.
    Translation translation;
    QTemporaryDir dir;
    RecordingMidiOutput rec;
    FakeSynth synth;
    std::unique_ptr<TAureloMainForm> main;
    std::unique_ptr<TSoundDlg> sound;
    std::unique_ptr<TDesignDlg> design;
    std::unique_ptr<TAboutBox> about;
    std::unique_ptr<HelpWindow> help;
};

// The widgets of a window that the program made: not other windows (the
// colour dialog, a combo box's pop-up) and not the parts Qt builds inside a
// control (a text browser's scroll bars).
std::vector<QWidget*> Controls(QWidget* window)
{
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // findChildren goes down through all levels and also returns child windows and their
        // contents. For those, window() gives the inner window, so this one test drops both.
        if (w->window() != window)
            continue;
        bool qtPart = false;
        // Climbs from the widget to just below the window. One ancestor named "qt_..." is enough,
        // because widgets nested inside a part built by Qt need not carry such a name themselves.
        for (QWidget* p = w; p != window; p = p->parentWidget())
            qtPart = qtPart || p->objectName().startsWith(QLatin1String("qt_"));
        if (!qtPart)
            controls.push_back(w);
    }
    return controls;
}

// The text comes back with its access-key marker still in it. QAbstractButton covers check boxes
// as well as push buttons. Combo boxes, edits and sliders have no caption and give an empty
// string, which callers take as nothing to check.
QString CaptionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

// The menu bar's menus and the pop-up menu, and their items.
std::vector<QMenu*> Menus(const TAureloMainForm& main)
{
    // A QMenu is a pop-up window of its own, so Controls() passes over it and the menus have to be
    // listed by hand.
    return {main.File1, main.Option1, main.Help1, main.PopupMenu1};
}

// A caption as drawn: the access key's marker is an underline, not a character.
QString Displayed(const QString& caption)
{
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // Unlike WithoutAccessKey, this keeps the bracketed letter, since it is drawn and takes up
        // room: "ファイル(&F)" becomes "ファイル(F)". For "&&" the first is skipped and the second
        // appended. The bound keeps a trailing ampersand and stops the index from running past the
        // end.
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

// Names a widget in failure messages as window/control; for a window itself the same name stands
// on both sides.
std::string Where(QWidget* w) { return (w->window()->objectName() + "/" + w->objectName()).toStdString(); }

// The parameter is the interface language, so each TEST_P on this fixture runs once in Japanese
// and once in English.
class Interface : public ::testing::TestWithParam<UiLanguage> { };

// The lambda names the two runs, giving ".../English" and ".../Japanese" instead of numbers.
// GoogleTest requires such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, Interface, ::testing::Values(UiLanguage::Japanese, UiLanguage::English),
                         [](const auto& info) { return info.param == UiLanguage::English ? "English" : "Japanese"; });

TEST(English, CaptionsWithTheirAccessKeys)
{
    Windows w(UiLanguage::English);
    ASSERT_TRUE(w.translation.ProgramTextsLoaded());
    const TAureloMainForm& m = *w.main;
    const std::vector<std::pair<QString, const char*>> texts = {
        {m.File1->title(), "&File"},
        {m.FileExitItem->text(), "&Quit"},
        {m.Option1->title(), "&Options"},
        {m.OptSoundItem->text(), "&Sound..."},
        {m.OptDesignItem->text(), "&Design..."},
        {m.OptSoundFontItem->text(), "Sound&Font..."},
        {m.FileRecordItem->text(), "&Record"},
        {m.FileSaveAsItem->text(), "Save &As..."},
        {m.Help1->title(), "&Help"},
        {m.Contents1->text(), "&Contents\tF1"},
        {m.About1->text(), "&About Aurelo"},
        {m.PopRecordItem->text(), "Re&cord\tCtrl+R"},
        {m.PopSoundItem->text(), "&Sound..."},
        {m.PopDesignItem->text(), "&Design..."},
        {m.PopRestoreItem->text(), "&Restore Size"},
        {m.PopExitItem->text(), "&Quit"},
        {w.sound->windowTitle(), "Sound Settings"},
        {w.design->windowTitle(), "Design Settings"},
        {w.about->windowTitle(), "About Aurelo"},
        {w.sound->MidiDevCmbBox->itemText(0), "Built-in Synthesizer"},
        {w.help->windowTitle(), "Aurelo Help"},
    };
    for (const auto& [text, expected] : texts)
        EXPECT_EQ(text, QString::fromUtf8(expected));
    EXPECT_EQ(m.FileRecordItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(m.FileSaveAsItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    // Names the device layer gives that are no name of ours stay as they are.
    EXPECT_EQ(w.sound->MidiDevCmbBox->itemText(1), QStringLiteral("Midi Through:Midi Through Port-0 14:0"));
}

TEST(Japanese, CaptionsAsWritten)
{
    Windows w(UiLanguage::Japanese);
    // The captions are Japanese in the source, so this language needs no program translation and
    // the flag is expected to stay false. Qt's own texts are a separate matter: their flag is
    // expected to be true in both languages.
    EXPECT_FALSE(w.translation.ProgramTextsLoaded());
    EXPECT_EQ(w.main->File1->title(), QStringLiteral("ファイル(&F)"));
    EXPECT_EQ(w.main->PopRestoreItem->text(), QStringLiteral("元のサイズに戻す(&R)"));
    EXPECT_EQ(w.about->windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(w.sound->MidiDevCmbBox->itemText(0), QStringLiteral("内蔵シンセサイザー"));
}

// Under English no Japanese is left in any caption, title, name or menu item,
// save the program's name in Japanese script beside its Latin one.
TEST(English, NoJapaneseLeft)
{
    Windows w(UiLanguage::English);
    for (QWidget* window : w.All()) {
        EXPECT_FALSE(HasJapanese(window->windowTitle())) << Where(window);
        for (QWidget* c : Controls(window)) {
            // This label shows the program's name in Japanese script in either language. It is
            // left out here and compared exactly at the end of the test.
            if (c == w.about->Label1)
                continue;
            EXPECT_FALSE(HasJapanese(CaptionOf(c))) << Where(c) << " " << CaptionOf(c).toStdString();
            EXPECT_FALSE(HasJapanese(c->accessibleName())) << Where(c) << " " << c->accessibleName().toStdString();
            EXPECT_FALSE(HasJapanese(c->toolTip())) << Where(c);
        }
    }
    for (QMenu* menu : Menus(*w.main)) {
        EXPECT_FALSE(HasJapanese(menu->title() + menu->accessibleName())) << menu->objectName().toStdString();
        // Menu items are actions, not widgets, so the loop over the controls never meets them.
        for (QAction* a : menu->actions())
            EXPECT_FALSE(HasJapanese(a->text())) << a->objectName().toStdString();
    }
    // The rows of a combo box are no caption in the sense of CaptionOf, hence a loop of their own.
    for (int i = 0; i < w.sound->MidiDevCmbBox->count(); ++i)
        EXPECT_FALSE(HasJapanese(w.sound->MidiDevCmbBox->itemText(i))) << i;
    EXPECT_EQ(w.about->Label1->text(), QStringLiteral("アウレロ"));
}

// Every caption is drawn whole inside its control, and no label runs into a
// control beside it, at the dialogs' fixed sizes and fonts.
TEST_P(Interface, EveryCaptionFitsItsControl)
{
    Windows w(GetParam());
    for (QDialog* dialog : w.Dialogs()) {
        ASSERT_EQ(dialog->minimumSize(), dialog->maximumSize()) << Where(dialog);
        dialog->show();
    }
    for (QWidget* window : w.All()) {
        for (QWidget* c : Controls(window)) {
            const QString caption = CaptionOf(c);
            if (caption.isEmpty())
                continue;
            const QFontMetrics fm(c->font());
            // A caption of several lines: its widest line, and all of them in the height.
            int need = 0;
            const QStringList lines = Displayed(caption).split('\n');
            for (const QString& line : lines)
                need = std::max(need, fm.horizontalAdvance(line));
            if (lines.size() > 1) {
                EXPECT_LE(lines.size() * fm.lineSpacing(), c->contentsRect().height()) << Where(c);
            }
            int room = 0;
            if (auto* check = qobject_cast<QCheckBox*>(c)) {
                QStyleOptionButton opt;
                opt.initFrom(check);
                opt.text = check->text();
                room = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c).width();
            } else if (auto* button = qobject_cast<QPushButton*>(c)) {
                QStyleOptionButton opt;
                opt.initFrom(button);
                opt.text = button->text();
                if (button->isDefault())
                    opt.features |= QStyleOptionButton::DefaultButton;
                room = c->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, c).width();
            } else if (auto* group = qobject_cast<QGroupBox*>(c)) {
                QStyleOptionGroupBox opt;
                opt.initFrom(group);
                opt.text = group->title();
                opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
                const QRect label = c->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, c);
                room = c->width() - label.left();
            } else if (qobject_cast<QLabel*>(c)) {
                room = c->contentsRect().width();
                // Labels sized to their text must stop short of their neighbours.
                for (QWidget* other : c->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    if (other == c || !other->isVisibleTo(window) || other->isWindow())
                        continue;
                    EXPECT_FALSE(c->geometry().intersects(other->geometry()))
                        << Where(c) << " runs into " << Where(other);
                }
            }
            EXPECT_LE(need, room) << Where(c) << " \"" << caption.toStdString() << "\"";
        }
    }
    // The device list shows the built-in synthesizer's row whole.
    QComboBox* devices = w.sound->MidiDevCmbBox;
    QStyleOptionComboBox opt;
    opt.initFrom(devices);
    const QRect field =
        devices->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, devices);
    EXPECT_LE(QFontMetrics(devices->font()).horizontalAdvance(devices->itemText(0)), field.width());
    // The menu bar's titles fit the window's width.
    EXPECT_LE(w.main->MainMenu1->sizeHint().width(), w.main->width());
}

// A screen reader has a name for every control: its caption without the
// access key, or what it is for where it has none or a shortened one.
TEST_P(Interface, EveryControlHasAName)
{
    Windows w(GetParam());
    const bool english = GetParam() == UiLanguage::English;
    struct OwnName {
        QWidget* control;
        const char* japanese;
        const char* english;
    };
    const TDesignDlg& d = *w.design;
    const std::vector<OwnName> own = {
        {d.Label1, "左", "Left"},
        {d.Label2, "右", "Right"},
        {d.ColBtn2, "左 上端", "Left Top"},
        {d.ColBtn3, "左 下端", "Left Bottom"},
        {d.ColBtn4, "右 上端", "Right Top"},
        {d.ColBtn5, "右 下端", "Right Bottom"},
        {d.BgImgBtn, "背景画像の選択", "Select Background Image"},
        {d.BgImgCheckBox, "有効", "Enable"},
        {d.StretchChkBox, "拡大", "Stretch"},
        {d.BgImgEdit, "背景画像のファイル", "Background Image File"},
        {w.sound->MidiDevCmbBox, "MIDIﾄﾞﾗｲﾊﾞ", "MIDI Device"},
        {w.sound->PrgCmbBox1, "左の音色", "Left Instrument"},
        {w.sound->PrgCmbBox2, "右の音色", "Right Instrument"},
        {w.sound->VolTrackBar, "音量", "Volume"},
        {w.main->Client, "演奏エリア", "Playing Area"},
        {w.main->BarWidgets[0], "左のバー 1", "Left Bar 1"},
        {w.main->BarWidgets[23], "右のバー 12", "Right Bar 12"},
        {w.about->Image1, "Aurelo のアイコン", "Aurelo Icon"},
    };
    for (const OwnName& n : own)
        EXPECT_EQ(n.control->accessibleName(), QString::fromUtf8(english ? n.english : n.japanese)) << Where(n.control);

    for (QWidget* window : w.All()) {
        // A screen reader meets a window once it is on the screen: from Qt
        // 6.11 on a window's name is its native window's title, and a
        // window not yet made has none.
        window->winId();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), window->windowTitle()) << Where(window);
        for (QWidget* c : Controls(window)) {
            // Hidden ones (a notice between two showings) are not offered to a screen reader.
            if (!c->isVisibleTo(window))
                continue;
            QAccessibleInterface* ci = QAccessible::queryAccessibleInterface(c);
            ASSERT_NE(ci, nullptr) << Where(c);
            // What the accessibility bridge hands on; combo boxes give their
            // row there, and their name through the property.
            const QString name = qobject_cast<QComboBox*>(c) ? c->accessibleName() : ci->text(QAccessible::Name);
            EXPECT_FALSE(name.trimmed().isEmpty()) << Where(c);
            const QString caption = CaptionOf(c);
            const bool named = std::any_of(own.begin(), own.end(), [c](const OwnName& n) { return n.control == c; });
            if (!caption.isEmpty() && !named) {
                EXPECT_EQ(name, WithoutAccessKey(caption)) << Where(c);
            }
        }
    }
    for (QMenu* menu : Menus(*w.main)) {
        EXPECT_FALSE(menu->title().isEmpty() && menu->accessibleName().isEmpty()) << menu->objectName().toStdString();
        for (QAction* a : menu->actions())
            EXPECT_TRUE(a->isSeparator() || !WithoutAccessKey(a->text()).isEmpty()) << a->objectName().toStdString();
    }
}

// ---------------------------------------------------------------- help pages

// The page's text and whether it loaded.
QString PageText(const QString& url)
{
    // Turns the address into the form QFile opens: "qrc:/help/en/main.html" loses its scheme and
    // gains a colon, giving ":/help/en/main.html".
    QFile file(QUrl(url).toString(QUrl::RemoveScheme).prepend(QLatin1Char(':')));
    // A page that cannot be opened gives an empty string, the same as a page without text, so
    // callers need only test for emptiness.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QTextDocument doc;
    // Going through a document drops the tags and decodes the entities, leaving the words a reader
    // sees.
    doc.setHtml(QString::fromUtf8(file.readAll()));
    return doc.toPlainText();
}

// The Japanese interface keeps the program's own abbreviated list, letter for
// letter; the English one has the room and the readers for the full names.
TEST_P(Interface, InstrumentNamesInTheInterfaceLanguage)
{
    const Windows w(GetParam());
    for (QComboBox* box : {w.sound->PrgCmbBox1, w.sound->PrgCmbBox2}) {
        ASSERT_EQ(box->count(), 128);
        for (int p = 0; p < 128; ++p) {
            const char* expected = GetParam() == UiLanguage::English ? GeneralMidiNames[p] : InstrumentNames[p];
            EXPECT_EQ(box->itemText(p).toStdString(), expected) << "program " << p;
        }
    }
    if (GetParam() == UiLanguage::English) {
        EXPECT_EQ(w.sound->PrgCmbBox1->itemText(0).toStdString(), "Acoustic Grand Piano");
        EXPECT_EQ(w.sound->PrgCmbBox1->itemText(33).toStdString(), "Electric Bass (finger)");
        EXPECT_EQ(w.sound->PrgCmbBox1->itemText(77).toStdString(), "Shakuhachi");
    } else {
        EXPECT_EQ(w.sound->PrgCmbBox1->itemText(33).toStdString(), "E.Bass(Fingar)");
    }
}

TEST_P(Interface, HelpPagesInTheInterfaceLanguage)
{
    Windows w(GetParam());
    const bool english = GetParam() == UiLanguage::English;
    for (int context : {0, 1, 2, 3, 4, 6, 7, 8, 9}) {
        const QString page = HelpPageFor(context);
        // Compares two truth values, so it checks both ways: English pages lie under this folder
        // and Japanese ones do not.
        EXPECT_EQ(page.startsWith(QLatin1String("qrc:/help/en/")), english) << page.toStdString();
        const QString text = PageText(page);
        // An empty text contains no Japanese and would pass the English check below, so a page
        // that failed to load has to stop the test here.
        ASSERT_FALSE(text.isEmpty()) << page.toStdString();
        if (english) {
            // Only the program's name in Japanese script may stay.
            EXPECT_FALSE(HasJapanese(QString(text).remove(QStringLiteral("アウレロ")))) << page.toStdString();
        } else {
            EXPECT_TRUE(HasJapanese(text)) << page.toStdString();
        }
    }
    // The help window follows its links within the language's pages.
    w.help->ShowPage(HelpPageFor(0));
    QTextBrowser* browser = w.help->Browser;
    const QString contents = browser->toPlainText();
    EXPECT_EQ(contents.contains(QLatin1String("Contents")), english);
    for (const QString& link :
         {QStringLiteral("main.html"), QStringLiteral("settings.html"), QStringLiteral("sound.html"),
          QStringLiteral("design.html"), QStringLiteral("soundfont.html"), QStringLiteral("about.html")}) {
        // The links are relative and resolve against the page now shown, so ShowPage has to come
        // first. From a page in qrc:/help/en/, "main.html" leads to qrc:/help/en/main.html.
        const QUrl target = browser->source().resolved(QUrl(link));
        EXPECT_FALSE(PageText(target.toString()).isEmpty()) << target.toString().toStdString();
        EXPECT_EQ(target.toString().startsWith(QLatin1String("qrc:/help/en/")), english);
    }
    // The sound page names the dialog's captions as the dialog shows them.
    const QString sound = PageText(HelpPageFor(3));
    // The page writes the captions without access keys, so the key is taken off before searching.
    // The casts give the braced list one common pointer type.
    for (QWidget* c : {static_cast<QWidget*>(w.sound->Label1), static_cast<QWidget*>(w.sound->Label4),
                       static_cast<QWidget*>(w.sound->PanCtlCheck)})
        EXPECT_TRUE(sound.contains(WithoutAccessKey(CaptionOf(c)))) << Where(c);
}

// ---------------------------------------------------------------- Qt's texts

TEST_P(Interface, QtsOwnTextsFollow)
{
    Windows w(GetParam());
    const bool english = GetParam() == UiLanguage::English;
    ASSERT_TRUE(w.translation.QtTextsLoaded()) << "Qt's translations (qt6-translations-l10n) missing";
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Aurelo"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    const QString cancel = box.button(QMessageBox::Cancel)->text();
    EXPECT_EQ(HasJapanese(cancel), !english) << cancel.toStdString();

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The file name's label: Qt 6.11 renamed the folder's ("&Look in:") and
    // its Japanese catalogue still has only the old name.
    auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(fileName, nullptr);
    EXPECT_EQ(HasJapanese(fileName->text()), !english) << fileName->text().toStdString();
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(HasJapanese(buttons->button(QDialogButtonBox::Cancel)->text()), !english);
}

// ---------------------------------------------------------------- errors

TEST_P(Interface, WriteErrorInTheInterfaceLanguage)
{
    Windows w(GetParam());
    // A settings file inside what is a file, not a folder: even root cannot write it.
    QFile blocker(w.dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::string path = w.dir.filePath(QStringLiteral("blocker/AURELO.INI")).toStdString();
    QString message;
    try {
        ProfileFile file(path);
        file.WriteInteger("General", "WinWidth", 1);
    } catch (const ErrorException& e) {
        message = ErrorText(e.error());
    }
    ASSERT_FALSE(message.isEmpty()) << "the write did not fail";
    EXPECT_EQ(message,
              GetParam() == UiLanguage::English ? QStringLiteral("Cannot write to ") + QString::fromStdString(path) +
                      QStringLiteral(" (a part of the path is not a folder)")
                                                : QString::fromStdString(path) +
                      QStringLiteral(" に書き込めません (途中の名前がフォルダーではありません)"));
}

TEST_P(Interface, EveryErrorHasItsSentenceInTheInterfaceLanguage)
{
    Windows w(GetParam());
    const bool english = GetParam() == UiLanguage::English;
    struct Case {
        Error error;
        const char* japanese;
        const char* english;
    };
    using C = ErrorCode;
    const std::vector<Case> cases = {
        {{C::None, "/x", 0, {}}, "", ""},
        {{C::SettingsNotWritable, "/home/u/.config/Aurelo/AURELO.INI", EACCES, {}},
         "/home/u/.config/Aurelo/AURELO.INI に書き込めません (アクセスが許可されていません)",
         "Cannot write to /home/u/.config/Aurelo/AURELO.INI (permission denied)"},
        {{C::SettingsNotWritable, "/home/u/.config/Aurelo/AURELO.INI", 0, {}},
         "/home/u/.config/Aurelo/AURELO.INI に書き込めません",
         "Cannot write to /home/u/.config/Aurelo/AURELO.INI"},
        {{C::FileNotFound, "/s/a b.sf2", ENOENT, {}},
         "「/s/a b.sf2」が見つかりません。",
         "“/s/a b.sf2” was not found."},
        {{C::FileNotReadable, "/p.png", EACCES, {}},
         "「/p.png」を読み込めません (アクセスが許可されていません)。",
         "Cannot read “/p.png” (permission denied)."},
        {{C::FileNotReadable, "/p.png", 0, {}}, "「/p.png」を読み込めません。", "Cannot read “/p.png”."},
        {{C::FileNotWritable, "/m/t.wav", ENOSPC, {}},
         "「/m/t.wav」に書き込めません (ディスクに空きがありません)。",
         "Cannot write “/m/t.wav” (no space left on the disk)."},
        {{C::FileNotWritable, "/m/t.wav", 0, {}}, "「/m/t.wav」に書き込めません。", "Cannot write “/m/t.wav”."},
        {{C::FolderNotUsable, "/m/Aurelo", ENOTDIR, {}},
         "フォルダー「/m/Aurelo」を使えません (途中の名前がフォルダーではありません)。",
         "The folder “/m/Aurelo” cannot be used (a part of the path is not a folder)."},
        {{C::FolderNotUsable, "/m/Aurelo", 0, {}},
         "フォルダー「/m/Aurelo」を使えません。",
         "The folder “/m/Aurelo” cannot be used."},
        {{C::NotARegularFile, "/dev/zero", 0, {}},
         "「/dev/zero」は普通のファイルではありません。",
         "“/dev/zero” is not a regular file."},
        {{C::NotARegularFile, "/m/x.journal", EISDIR, {}},
         "「/m/x.journal」はファイルではなくフォルダーです。",
         "“/m/x.journal” is a folder, not a file."},
        {{C::NoFreeName, "/m/a.mid", 0, {}},
         "「/m/a.mid」に使える名前が残っていません。",
         "No free file name is left for “/m/a.mid”."},
        {{C::DanglingLink, "/m/Aurelo", ENOENT, "/gone"},
         "「/m/Aurelo」はリンクですが、その先の「/gone」がありません。",
         "“/m/Aurelo” is a link to “/gone”, which does not exist."},
        {{C::DanglingLink, "/m/Aurelo", ENOENT, {}},
         "「/m/Aurelo」はリンクですが、その先がありません。",
         "“/m/Aurelo” is a link to something that does not exist."},
        {{C::NotASoundFont, "/s/a.sf2", 0, {}},
         "「/s/a.sf2」は SoundFont ファイルではありません。",
         "“/s/a.sf2” is not a SoundFont file."},
        {{C::SoundFontLoadFailed, "/s/a.sf2", 0, {}},
         "「/s/a.sf2」を SoundFont として読み込めませんでした。",
         "“/s/a.sf2” could not be loaded as a SoundFont."},
        {{C::SoundFontReplaced, "/s/a.sf2", 0, {}},
         "「/s/a.sf2」は次の SoundFont に替わりました。",
         "“/s/a.sf2” gave way to the SoundFont chosen after it."},
        {{C::NoSoundFont, {}, 0, {}},
         "音を作るサウンドフォントが見つかりません。",
         "No SoundFont was found to make the sound."},
        {{C::SynthNotStarted, "/m/t.wav", 0, {}},
         "音を作るシンセサイザーを起動できませんでした。",
         "The synthesizer that makes the sound could not start."},
        {{C::NoSoundServer, {}, 0, "Connection refused"},
         "サウンドサーバーにつながりません。",
         "Cannot reach the sound server."},
        {{C::EncoderFailed, "/m/t.ogg", 0, "Unspecified internal error"},
         "「/m/t.ogg」の音声を書き出せませんでした。",
         "The audio of “/m/t.ogg” could not be written."},
        {{C::OutOfMemory, {}, 0, {}}, "メモリーが足りません。", "Out of memory."},
        {{C::Other, {}, 0, {}}, "エラーが起きました。", "An error occurred."},
        {{C::Other, {}, 0, "tick failed"}, "tick failed", "tick failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.error), QString::fromUtf8(english ? c.english : c.japanese))
            << static_cast<int>(c.error.code);
}

TEST_P(Interface, SystemReasonsAreInTheInterfaceLanguage)
{
    Windows w(GetParam());
    const bool english = GetParam() == UiLanguage::English;
    // Each of these values must have wording of the program's own in both languages; one added to
    // the translated reasons belongs in this list too.
    for (const int err : {ENOENT,       EACCES, EPERM,  EROFS,     ENOSPC, EDQUOT, EEXIST, ENOTDIR,  EISDIR,
                          ENAMETOOLONG, ELOOP,  EIO,    EFBIG,     EMFILE, ENFILE, ENOMEM, EBUSY,    ETXTBSY,
                          EXDEV,        ENXIO,  ENODEV, ENOTEMPTY, EINVAL, EAGAIN, ESTALE, ENOTCONN, EOPNOTSUPP}) {
        const QString reason = SystemReason(err);
        EXPECT_FALSE(reason.isEmpty()) << err;
        EXPECT_EQ(HasJapanese(reason), !english) << err << " " << reason.toStdString();
        // A reason equal to the C library's text would mean the value fell through to the fallback
        // that the EDOM line below expects.
        EXPECT_NE(reason, QString::fromLocal8Bit(std::strerror(err))) << err;
    }
    EXPECT_EQ(SystemReason(EDOM), QString::fromLocal8Bit(std::strerror(EDOM))); // not one a file meets
    // No error gives no reason, in keeping with the sentences that have no brackets when errno is
    // 0.
    EXPECT_TRUE(SystemReason(0).isEmpty());
}

TEST(ShownPath, LongPathsLoseTheirMiddleAndShortOnesNothing)
{
    const QString shortPath = QStringLiteral("/home/u/Music/Aurelo/Aurelo-20260101-000000.mid");
    EXPECT_EQ(ShownPath(shortPath), shortPath);
    const QString exact = QStringLiteral("/") + QString(kMaxShownPath - 1, QLatin1Char('a'));
    EXPECT_EQ(ShownPath(exact), exact);
    // 5,000 characters, and a name of characters outside the basic plane at both cuts.
    for (const QString& middle : {QString(5000, QLatin1Char('d')), QString::fromUtf8("🎵").repeated(2500)}) {
        const QString head = QStringLiteral("/home/user/");
        const QString tail = QStringLiteral("/Aurelo-20260101-000000.wav");
        const QString shown = ShownPath(head + middle + tail);
        EXPECT_LE(shown.size(), kMaxShownPath);
        EXPECT_GE(shown.size(), kMaxShownPath - 2);
        EXPECT_TRUE(shown.startsWith(head));
        EXPECT_TRUE(shown.endsWith(tail));
        EXPECT_EQ(shown.count(QChar(0x2026)), 1);
        EXPECT_TRUE(shown.isValidUtf16()) << shown.toStdString();
    }
    // Bytes that are not UTF-8 still give a path to show.
    EXPECT_FALSE(ShownPath(std::string("/tmp/\xff\xfe.mid")).isEmpty());
    // The sentences elide the path they name.
    const std::string huge = "/" + std::string(5000, 'x') + "/AURELO.INI";
    EXPECT_LE(ErrorText(Error{ErrorCode::SettingsNotWritable, huge, EACCES, {}}).size(),
              kMaxShownPath + 20 + SystemReason(EACCES).size());
}

// ---------------------------------------------------------------- the process

// Run by CTest under the variables named in its entry: the language the
// program's start picks there from the real environment.
TEST(ProcessEnvironment, PicksTheExpectedLanguage)
{
    const char* expected = std::getenv("AURELO_EXPECT_LANGUAGE");
    if (expected == nullptr)
        GTEST_SKIP() << "run by CTest with a locale";
    const UiLanguage language = InterfaceLanguage();
    EXPECT_EQ(language == UiLanguage::English ? "en" : "ja", std::string(expected));
    Windows w(language);
    EXPECT_EQ(w.main->File1->title(),
              language == UiLanguage::English ? QStringLiteral("&File") : QStringLiteral("ファイル(&F)"));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Aurelo"), QStringLiteral("x"), QMessageBox::Cancel);
    EXPECT_EQ(HasJapanese(box.button(QMessageBox::Cancel)->text()), language == UiLanguage::Japanese);
    // Qt's own locale speaks the interface's language too (the file dialog's
    // sizes, dates and types), whatever the locale's; the environment is the
    // user's still, for glibc and the programs started from here.
    EXPECT_EQ(QLocale::system().language(), language == UiLanguage::English ? QLocale::English : QLocale::Japanese);
    EXPECT_EQ(QLocale::system().formattedDataSize(303, 0, QLocale::DataSizeTraditionalFormat).contains("bytes"),
              language == UiLanguage::English)
        << QLocale::system().formattedDataSize(303).toStdString();
    EXPECT_EQ(qEnvironmentVariable("AURELO_LOCALE_VARIABLE_WAS"), [] {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            if (!qEnvironmentVariable(name).isEmpty())
                return QString::fromLatin1(name) + '=' + qEnvironmentVariable(name);
        return QString();
    }());
    // The desktop's own dialogs follow the desktop: used only where it speaks the interface's language.
    EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs), !LocaleSpeaks(language));
}

} // namespace

// The windows' Japanese fonts are mapped once the application exists.
const OffscreenApplication kApplication([](int& argc, char** argv) {
    // As the program starts, for the runs under a locale of their own.
    if (std::getenv("AURELO_EXPECT_LANGUAGE") != nullptr)
        SetQtLocaleTo(InterfaceLanguage());
    auto app = std::make_unique<QApplication>(argc, argv);
    MapJapaneseFonts();
    return app;
});
