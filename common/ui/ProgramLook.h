#pragma once
// What every window of the program shares: one CJK font family for the screen and every PDF,
// the Chinese locale and Qt's own Chinese texts (calendars, standard dialogs and buttons), and
// a mouse wheel that scrolls the page instead of changing the list or field under the pointer.
#include <QObject>
#include <QString>

class QApplication;

// The packaged font family (fonts-wqy-zenhei) the program draws and prints with.
QString programFontFamily();

// Sets the font, the substitutes for the Windows faces mails ask for (宋体, 黑体, ...), the
// default locale, Qt's translations and the wheel guard. Once, in the program's main().
void applyProgramLook(QApplication& app);

// An application-wide filter: a wheel turned over a drop-down list, a spin box or a date field
// that has not got the keyboard focus goes on to the page under it (which scrolls), so that
// scrolling a form never changes a value on its way.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
