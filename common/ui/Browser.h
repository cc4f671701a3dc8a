#pragma once
// Opens an address in the desktop's web browser; when none opens, the person is told so with the
// address to open by hand (never with one that carries a password: `shownAddress`).
#include <QString>
#include <QUrl>

bool openInBrowser(const QUrl& url, const QString& shownAddress = {});
