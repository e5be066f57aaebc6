#include "ui/pictures_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdlib>

namespace {

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file, home put in; ""
// when the file or the line is missing or the value is not of the allowed kind.
QString FromUserDirs(const QString& file, const QString& home)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream lines(&in);
    QString found;
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        if (!line.startsWith(QLatin1String("XDG_PICTURES_DIR")))
            continue;
        const QString rest = line.mid(16).trimmed();
        if (!rest.startsWith(QLatin1Char('=')))
            continue;
        const QString quoted = rest.mid(1).trimmed();
        if (quoted.size() < 2 || !quoted.startsWith(QLatin1Char('"')))
            continue;
        // Inside the quotes a backslash takes the next character as it is.
        QString value;
        bool closed = false;
        for (qsizetype i = 1; i < quoted.size(); ++i) {
            const QChar c = quoted[i];
            if (c == QLatin1Char('\\') && i + 1 < quoted.size()) {
                value += quoted[++i];
            } else if (c == QLatin1Char('"')) {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        if (!closed)
            continue;
        if (value.startsWith(QLatin1String("$HOME")) && (value.size() == 5 || value[5] == QLatin1Char('/')))
            found = home + value.mid(5);
        else if (value.startsWith(QLatin1Char('/')))
            found = value;
        // The last line that sets it wins, as when the shell reads the file.
    }
    return found;
}

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

} // namespace

QString PicturesFolder(const std::function<QString(const char*)>& getenv)
{
    QString home = getenv("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    QString config = getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts, as the base-directory rules say.
    if (!config.startsWith(QLatin1Char('/')))
        config = home + QStringLiteral("/.config");
    for (const QString& candidate :
         {FromUserDirs(config + QStringLiteral("/user-dirs.dirs"), home), home + QStringLiteral("/Pictures")}) {
        if (IsFolder(candidate))
            return QDir::cleanPath(candidate);
    }
    return home;
}

QString PicturesFolder()
{
    return PicturesFolder([](const char* name) { return QFile::decodeName(std::getenv(name)); });
}
