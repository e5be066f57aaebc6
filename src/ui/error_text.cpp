/*
 * Turns an Error value or a caught exception into a sentence for the user. ErrorText picks a
 * sentence by error code, and for failures the system can explain it goes through WithReason,
 * which adds what SystemReason says about the errno. Paths pass through ShownPath before they
 * enter a sentence, so long ones are cut first. HandlerFailureText rethrows the exception being
 * handled and sends an ErrorException down the same route. Nothing here keeps state, and texts are
 * translated at each call, so a translation installed later applies to the next message.
 */
#include "ui/error_text.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

// The errno values that come from opening, writing and renaming files.
struct Reason {
    int err;
    const char* text;
};
// QT_TRANSLATE_NOOP only marks a literal for the translation tools; the table holds the source
// text. Its context must stay "SystemReason", the one SystemReason looks it up in, or the text
// would stay untranslated.
const Reason kReasons[] = {
    {ENOENT, QT_TRANSLATE_NOOP("SystemReason", "ファイルまたはフォルダーがありません")},
    {EACCES, QT_TRANSLATE_NOOP("SystemReason", "アクセスが許可されていません")},
    {EPERM, QT_TRANSLATE_NOOP("SystemReason", "この操作は許可されていません")},
    {EROFS, QT_TRANSLATE_NOOP("SystemReason", "読み取り専用のファイルシステムです")},
    {ENOSPC, QT_TRANSLATE_NOOP("SystemReason", "ディスクに空きがありません")},
    {EDQUOT, QT_TRANSLATE_NOOP("SystemReason", "ディスクの使用量の上限を超えています")},
    {EEXIST, QT_TRANSLATE_NOOP("SystemReason", "同じ名前のものがすでにあります")},
    {ENOTDIR, QT_TRANSLATE_NOOP("SystemReason", "途中の名前がフォルダーではありません")},
    {EISDIR, QT_TRANSLATE_NOOP("SystemReason", "フォルダーです")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("SystemReason", "名前が長すぎます")},
    {ELOOP, QT_TRANSLATE_NOOP("SystemReason", "シンボリックリンクが循環しているか、多すぎます")},
    {EIO, QT_TRANSLATE_NOOP("SystemReason", "入出力エラーが起きました")},
    {EFBIG, QT_TRANSLATE_NOOP("SystemReason", "ファイルが大きすぎます")},
    {EMFILE, QT_TRANSLATE_NOOP("SystemReason", "開いているファイルが多すぎます")},
    {ENFILE, QT_TRANSLATE_NOOP("SystemReason", "システム全体で開いているファイルが多すぎます")},
    {ENOMEM, QT_TRANSLATE_NOOP("SystemReason", "メモリーが足りません")},
    {EBUSY, QT_TRANSLATE_NOOP("SystemReason", "使用中です")},
    {ETXTBSY, QT_TRANSLATE_NOOP("SystemReason", "実行中のファイルです")},
    {EXDEV, QT_TRANSLATE_NOOP("SystemReason", "別のファイルシステムをまたいでいます")},
    {ENXIO, QT_TRANSLATE_NOOP("SystemReason", "デバイスがつながっていません")},
    {ENODEV, QT_TRANSLATE_NOOP("SystemReason", "そのようなデバイスはありません")},
    {ENOTEMPTY, QT_TRANSLATE_NOOP("SystemReason", "フォルダーが空ではありません")},
    {EINVAL, QT_TRANSLATE_NOOP("SystemReason", "この場所では使えない値です")},
    {EAGAIN, QT_TRANSLATE_NOOP("SystemReason", "一時的に使えません")},
    {ESTALE, QT_TRANSLATE_NOOP("SystemReason", "ネットワーク上のファイルが無効になりました")},
    {ENOTCONN, QT_TRANSLATE_NOOP("SystemReason", "接続が切れています")},
    {EOPNOTSUPP, QT_TRANSLATE_NOOP("SystemReason", "このファイルシステムではできない操作です")},
};

// The texts passed in must be marked with the context "Errors"; a text without a translation comes
// back as it was written.
QString Tr(const char* text) { return QCoreApplication::translate("Errors", text); }

// A text with the file named, and the system's reason when there is one.
QString WithReason(const char* plain, const char* withReason, const Error& error)
{
    if (error.sysErrno == 0)
        return Tr(plain).arg(ShownPath(error.path));
    // Both values go into one arg call, which replaces the places in a single pass: a "%2" inside
    // a file name is not taken for the reason's place, as it would be with chained calls.
    return Tr(withReason).arg(ShownPath(error.path), SystemReason(error.sysErrno));
}

} // namespace

QString SystemReason(int err)
{
    if (err == 0)
        return {};
    for (const Reason& r : kReasons) {
        if (r.err == err)
            return QCoreApplication::translate("SystemReason", r.text);
    }
    // strerror answers in the C library's locale encoding, hence fromLocal8Bit rather than
    // fromUtf8.
    return QString::fromLocal8Bit(std::strerror(err));
}

// With a limit of 120, a path of 200 units keeps its first 40 and last 79 with the ellipsis
// between them, 120 in all. A path of exactly 120 is returned whole.
QString ShownPath(const QString& path)
{
    if (path.size() <= kMaxShownPath)
        return path;
    // Most of what is kept is the end: the file's own name and its folder.
    qsizetype head = kMaxShownPath / 3;
    qsizetype tail = kMaxShownPath - head - 1;
    // Never half a character written as two UTF-16 units.
    if (path[head - 1].isHighSurrogate())
        --head;
    // This is the first unit kept of the end; a low surrogate there has lost its partner to the
    // cut. Dropping halves only makes the result shorter, at least 118 units.
    if (path[path.size() - tail].isLowSurrogate())
        --tail;
    return path.left(head) + QChar(0x2026) + path.right(tail);
}

QString ShownPath(const std::string& path) { return ShownPath(QFile::decodeName(QByteArray::fromStdString(path))); }

QString ErrorText(const Error& error)
{
    const QString path = ShownPath(error.path);
    switch (error.code) {
    case ErrorCode::None:
        return {};
    case ErrorCode::SettingsNotWritable:
        // The system's reason beside the settings file's own sentence.
        return WithReason(QT_TRANSLATE_NOOP("Errors", "%1 に書き込めません"),
                          QT_TRANSLATE_NOOP("Errors", "%1 に書き込めません (%2)"), error);
    case ErrorCode::FileNotFound:
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」が見つかりません。")).arg(path);
    case ErrorCode::FileNotReadable:
        return WithReason(QT_TRANSLATE_NOOP("Errors", "「%1」を読み込めません。"),
                          QT_TRANSLATE_NOOP("Errors", "「%1」を読み込めません (%2)。"), error);
    case ErrorCode::FileNotWritable:
        return WithReason(QT_TRANSLATE_NOOP("Errors", "「%1」に書き込めません。"),
                          QT_TRANSLATE_NOOP("Errors", "「%1」に書き込めません (%2)。"), error);
    case ErrorCode::FolderNotUsable:
        return WithReason(QT_TRANSLATE_NOOP("Errors", "フォルダー「%1」を使えません。"),
                          QT_TRANSLATE_NOOP("Errors", "フォルダー「%1」を使えません (%2)。"), error);
    case ErrorCode::NotARegularFile:
        // Here the errno chooses the sentence and is not itself shown.
        if (error.sysErrno == EISDIR)
            return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」はファイルではなくフォルダーです。")).arg(path);
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」は普通のファイルではありません。")).arg(path);
    case ErrorCode::NoFreeName:
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」に使える名前が残っていません。")).arg(path);
    case ErrorCode::DanglingLink:
        // The detail, when set, is the link's target and is shortened like the path.
        if (error.detail.empty())
            return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」はリンクですが、その先がありません。")).arg(path);
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」はリンクですが、その先の「%2」がありません。"))
            .arg(path, ShownPath(error.detail));
    case ErrorCode::NotASoundFont:
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」は SoundFont ファイルではありません。")).arg(path);
    case ErrorCode::SoundFontLoadFailed:
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」を SoundFont として読み込めませんでした。")).arg(path);
    case ErrorCode::SoundFontReplaced:
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」は次の SoundFont に替わりました。")).arg(path);
    case ErrorCode::NoSoundFont:
        return Tr(QT_TRANSLATE_NOOP("Errors", "音を作るサウンドフォントが見つかりません。"));
    case ErrorCode::SynthNotStarted:
        return Tr(QT_TRANSLATE_NOOP("Errors", "音を作るシンセサイザーを起動できませんでした。"));
    case ErrorCode::NoSoundServer:
        return Tr(QT_TRANSLATE_NOOP("Errors", "サウンドサーバーにつながりません。"));
    case ErrorCode::EncoderFailed:
        return Tr(QT_TRANSLATE_NOOP("Errors", "「%1」の音声を書き出せませんでした。")).arg(path);
    case ErrorCode::OutOfMemory:
        return Tr(QT_TRANSLATE_NOOP("Errors", "メモリーが足りません。"));
    // Leaves the switch for the general answer below, as a code without a case of its own would.
    case ErrorCode::Other:
        break;
    }
    // A library's own words: all there is to say.
    if (!error.detail.empty())
        return QString::fromUtf8(error.detail);
    return Tr(QT_TRANSLATE_NOOP("Errors", "エラーが起きました。"));
}

QString HandlerFailureText()
{
    // Rethrowing lets one function sort exceptions by type for every caller. With no exception
    // being handled, a bare throw ends the program through std::terminate.
    try {
        throw;
    } catch (const ErrorException& e) {
        return ErrorText(e.error());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QString();
    }
}
