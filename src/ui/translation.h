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

// LANGUAGE first: a colon list read in order, whose first English ("en...")
// or Japanese ("ja...") entry wins; other languages are passed over. Unlike
// glibc, LANGUAGE counts under the C locale too: this program has no message
// catalogues for glibc to guard, and a user who sets LANGUAGE=en alone means
// it. Then the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// decides: Japanese under a Japanese locale and under C and POSIX (the
// program's own texts), English under every other one. Nothing set: Japanese.
UiLanguage InterfaceLanguage(const std::function<const char*(const char*)>& getenv);
UiLanguage InterfaceLanguage(); // from the process environment

// Whether the locale that messages are in (LC_ALL, LC_MESSAGES, LANG) is of
// the language.
bool LocaleSpeaks(UiLanguage language);

// One language per run: under a locale of another language (French, German,
// C...) Qt's file dialog would show sizes, dates and file types in that one.
// Makes Qt's own locale the interface's language; call it before anything
// uses QLocale, before the application object. The environment is left as it
// was, and glibc keeps the user's locale.
void SetQtLocaleTo(UiLanguage language);

// Installs the program's translation and Qt's own texts (file dialog, message
// box buttons) for language while it lives; removes them when it goes. Under a
// locale of another language it also has Qt's own dialogs used, not the
// desktop's, which speak the desktop's language. Make it after the
// application object and before the first window.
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
