#include "LoginId.h"

#include <QRegularExpression>

QStringList reservedFolderNames()
{
    return {QStringLiteral("bakdb"), QStringLiteral("XML"), QStringLiteral("Mail"), QStringLiteral("Config.ini"),
        QStringLiteral("publisher.pub"), QStringLiteral("VerInfo.txt"), QStringLiteral("Postbridge.so"), QStringLiteral("QuillmarchFetch.so"),
        QStringLiteral("quillmarch"), QStringLiteral("quillmarch-sync")};
}

bool isUsableLoginId(const QString& userId)
{
    if (userId.isEmpty() || userId.size() > 64 || userId.startsWith(u'.') || userId.contains(u'/')
        || userId.contains(u'\\'))
        return false;
    for (QChar c : userId) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    for (const QString& reserved : reservedFolderNames()) {
        if (userId.compare(reserved, Qt::CaseInsensitive) == 0)
            return false;
    }
    static const QRegularExpression module(QStringLiteral("^Pane[0-9]\\.so$"), QRegularExpression::CaseInsensitiveOption);
    return !module.match(userId).hasMatch();
}
