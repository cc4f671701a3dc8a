#pragma once
// The provinces as every list shows them (registration, searches, settings): in the official
// order of the divisions (北京市, 天津市, 河北省 ...), which the STATE keys follow.
#include <QString>

inline QString provinceListSql()
{
    return QStringLiteral("SELECT NAME FROM STATE ORDER BY ID");
}
