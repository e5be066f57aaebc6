#include "ui/translation.h"

#include "devices/system_midi_output.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// "en", "en_US.UTF-8", "en@quot", "en-GB": the language part is "en". "eo" or
// "enx" are other languages.
bool IsLanguage(std::string_view value, std::string_view language)
{
    if (value.substr(0, language.size()) != language)
        return false;
    return value.size() == language.size() ||
        std::string_view("_.@-").find(value[language.size()]) != std::string_view::npos;
}

// The variables glibc and Qt read a locale from.
constexpr const char* kLocaleVariables[] = {"LC_ALL",      "LC_MESSAGES",    "LC_TIME", "LC_NUMERIC",
                                            "LC_MONETARY", "LC_MEASUREMENT", "LANG",    "LANGUAGE"};

// The locale that messages are in, as glibc picks it.
std::string_view MessagesLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    }
    return "C";
}

} // namespace

bool LocaleSpeaks(UiLanguage language)
{
    return IsLanguage(MessagesLocale(), language == UiLanguage::English ? "en" : "ja");
}

void SetQtLocaleTo(UiLanguage language)
{
    if (LocaleSpeaks(language))
        return;
    // Qt reads its own idea of the locale from the environment once, at the
    // first use; glibc reads its own when the application object is made.
    // Only Qt's is made to speak the interface's language, for the moment
    // of that first reading: the program's files, terminal and children keep
    // the user's locale.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : kLocaleVariables) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    const char* locale = language == UiLanguage::English ? "en_US.UTF-8" : "ja_JP.UTF-8";
    for (const char* name : kLocaleVariables)
        ::unsetenv(name);
    ::setenv("LC_ALL", locale, 1);
    ::setenv("LANGUAGE", language == UiLanguage::English ? "en_US" : "ja_JP", 1);
    static_cast<void>(QLocale::system().uiLanguages());
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
}

UiLanguage InterfaceLanguage(const std::function<const char*(const char*)>& getenv)
{
    // LANGUAGE names languages in order of preference: the first one the
    // program has wins; a list of none of them leaves the choice to the locale.
    if (const char* value = getenv("LANGUAGE"); value != nullptr) {
        std::string_view list(value);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            const std::string_view entry = list.substr(0, colon);
            if (IsLanguage(entry, "en"))
                return UiLanguage::English;
            if (IsLanguage(entry, "ja"))
                return UiLanguage::Japanese;
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        // The program's own language under its own locale and under the
        // plain ones (C, POSIX) that say no language; English for the rest,
        // the closer of the two for a user who reads neither.
        const std::string_view locale(value);
        if (IsLanguage(locale, "ja") || IsLanguage(locale, "C") || IsLanguage(locale, "POSIX"))
            return UiLanguage::Japanese;
        return UiLanguage::English;
    }
    return UiLanguage::Japanese;
}

UiLanguage InterfaceLanguage()
{
    return InterfaceLanguage([](const char* name) -> const char* { return std::getenv(name); });
}

Translation::Translation(UiLanguage language)
    : language_(language)
{
    if (language == UiLanguage::English) {
        auto program = std::make_unique<QTranslator>();
        if (program->load(QStringLiteral(":/translations/aurelo_en.qm")) &&
            QCoreApplication::installTranslator(program.get()))
            program_ = std::move(program);
    }
    // The desktop's own file dialog follows the desktop's language, not ours.
    if (!LocaleSpeaks(language))
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Qt's own texts follow the interface, so that a file dialog never mixes
    // two languages with the program's. Qt is written in English: its English file is empty.
    if (language == UiLanguage::Japanese) {
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(qt.get()))
            qt_ = std::move(qt);
    }
}

Translation::~Translation()
{
    for (const auto* translator : {&qt_, &program_}) {
        if (*translator)
            QCoreApplication::removeTranslator(translator->get());
    }
}

QString DeviceCaption(const std::string& deviceName)
{
    if (deviceName == kBuiltinSynthName)
        return QCoreApplication::translate("TSoundDlg", "内蔵シンセサイザー");
    if (deviceName == kOwnPortName)
        return QCoreApplication::translate("TSoundDlg", "Aurelo の MIDI ポートのみ");
    return QString::fromStdString(deviceName);
}

QString WithoutAccessKey(const QString& caption)
{
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        const QChar c = caption[i];
        if (c != QLatin1Char('&') || i + 1 == caption.size()) {
            text += c;
            continue;
        }
        const QChar next = caption[i + 1];
        if (next == QLatin1Char('&')) {
            text += next;
            ++i;
        } else if (text.endsWith(QLatin1Char('(')) && i + 2 < caption.size() && caption[i + 2] == QLatin1Char(')')) {
            // "(&F)": the whole bracket goes, with a space before it.
            text.chop(1);
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
            i += 2;
        }
        // Otherwise only the marker goes; the letter stays.
    }
    return text;
}

void NameControls(QWidget& window)
{
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->window() != &window || !w->accessibleName().isEmpty())
            continue;
        QString caption;
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            caption = button->text();
        else if (auto* label = qobject_cast<QLabel*>(w))
            caption = label->text();
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            caption = group->title();
        // Qt names a control after its caption as it is at the time, with
        // only the '&' taken out: "ステレオ(S)". A caption with an access key
        // is fixed, so its name can be too; others keep following their text.
        if (caption.contains(QLatin1Char('&')))
            w->setAccessibleName(WithoutAccessKey(caption));
    }
}
