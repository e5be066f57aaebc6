#pragma once
// The interface language: Japanese, the language the program is written in,
// or English from a translation built into the program. Chosen once at start
// from the environment, as gettext programs choose theirs.
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QTranslator;
class QWidget;

enum class UiLanguage { Japanese, English };

// The first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not
// empty decides. LANGUAGE is a colon list read in order: its first English
// ("en...") or Japanese ("ja...") entry wins, other languages are passed over,
// and a list of none of them leaves Japanese. Unlike glibc, LANGUAGE counts
// under the C locale too: this program has no message catalogues for glibc to
// guard, and a user who sets LANGUAGE=en alone means it. Everything that is
// not English, C and POSIX included, is Japanese.
UiLanguage InterfaceLanguage(const std::function<const char*(const char*)>& getenv);
UiLanguage InterfaceLanguage(); // from the process environment

// Installs the program's translation and Qt's own texts (file dialog, message
// box buttons) for language while it lives; removes them when it goes. Make it
// after the application object and before the first window.
class Translation {
public:
    explicit Translation(UiLanguage language);
    ~Translation();
    Translation(const Translation&) = delete;
    Translation& operator=(const Translation&) = delete;

    UiLanguage Language() const { return language_; }
    // Whether the program's own English texts could be loaded (Japanese needs none).
    bool ProgramTextsLoaded() const { return program_ != nullptr; }
    // Whether Qt's own texts are in the language: always in English, in
    // Japanese when Qt's translations are installed (qt6-translations-l10n).
    bool QtTextsLoaded() const { return language_ == UiLanguage::English || qt_ != nullptr; }

private:
    UiLanguage language_;
    std::unique_ptr<QTranslator> program_;
    std::unique_ptr<QTranslator> qt_;
};

// A caption as a screen reader should say it: without its access key, whether
// written "&File" or, the Japanese way, "ファイル(&F)"; "&&" is a plain "&".
QString WithoutAccessKey(const QString& caption);

// Names every button, check box, label and group box of window (its own
// controls, not those of windows inside it) after its caption without the
// access key, where no name was given. Controls without a caption carry a
// name of their own from their window definition.
void NameControls(QWidget& window);

// A device name as the sound dialog lists it: the built-in synthesizer's name,
// which the device layer gives in Japanese, in the interface language.
QString DeviceCaption(const std::string& deviceName);
