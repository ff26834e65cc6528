/*
 * Builds the text a user reads about a failure. errno_cause turns an error number, and
 * file_kind_cause a stat mode, into a cause without a path; Failure::text puts the path in front
 * when there is one.
 */
#include "rules/failure.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

QString Failure::text() const
{
    return path.isEmpty() ? cause : path + QStringLiteral(": ") + cause;
}

QString errno_cause(int err)
{
    switch (err) {
    case ENOSPC:
        return QStringLiteral("ディスクの空きがありません");
    case EDQUOT:
        return QStringLiteral("ディスク使用量の上限に達しました");
    case EACCES:
    case EPERM:
        return QStringLiteral("アクセスが許可されていません");
    case EROFS:
        return QStringLiteral("読み取り専用のファイルシステムです");
    case ENOENT:
        return QStringLiteral("ファイルまたはフォルダがありません");
    case ENOTDIR:
        return QStringLiteral("パスの途中がフォルダではありません");
    case EISDIR:
        return QStringLiteral("フォルダです");
    case EEXIST:
        return QStringLiteral("同じ名前のファイルがすでにあります");
    case ENAMETOOLONG:
        return QStringLiteral("ファイル名が長すぎます");
    case ELOOP:
        return QStringLiteral("シンボリックリンクが多すぎるか、ループしています");
    case EIO:
        return QStringLiteral("入出力エラーです");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("開いているファイルが多すぎます");
    case ENOMEM:
        return QStringLiteral("メモリが足りません");
    case EXDEV:
        return QStringLiteral("別のファイルシステムへは移動できません");
    case EBUSY:
        return QStringLiteral("使用中です");
    default:
        // strerror answers in the locale's encoding, hence the local 8-bit decoding. The QString
        // holds its own copy, which matters because a later strerror call may overwrite the
        // buffer.
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

QString file_kind_cause(unsigned mode)
{
    // The mask drops the permission bits and leaves the type: 0100644 becomes 0100000, which is
    // S_IFREG, and gives the empty string.
    switch (mode & S_IFMT) {
    case S_IFREG:
        return {};
    case S_IFDIR:
        return QStringLiteral("ファイルではなくフォルダです");
    case S_IFIFO:
        return QStringLiteral("ファイルではなく名前付きパイプです");
    case S_IFCHR:
    case S_IFBLK:
        return QStringLiteral("ファイルではなくデバイスです");
    case S_IFSOCK:
        return QStringLiteral("ファイルではなくソケットです");
    default:
        return QStringLiteral("通常のファイルではありません");
    }
}
