#include "ProgramLook.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWheelEvent>

QString programFontFamily()
{
    // Zen Hei keeps an ideograph and its radical form apart (广 and ⼴): some other CJK faces
    // share one glyph, and a PDF's text map then gives the radical back, so searching fails.
    return QStringLiteral("WenQuanYi Zen Hei");
}

void applyProgramLook(QApplication& app)
{
    const QString family = programFontFamily();
    QFont font = QApplication::font();
    font.setFamilies({family});
    QApplication::setFont(font);
    // Mails and older data name Windows faces; on screen they are drawn with the program's font.
    for (const char16_t* face : {u"宋体", u"新宋体", u"SimSun", u"NSimSun", u"黑体", u"SimHei", u"微软雅黑",
             u"Microsoft YaHei", u"仿宋", u"FangSong", u"楷体", u"KaiTi"})
        QFont::insertSubstitution(QString::fromUtf16(face), family);

    // Month and day names of the calendars, and Qt's own texts (buttons, standard dialogs).
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char* catalog : {"qt", "qtbase"}) {
        auto* texts = new QTranslator(&app);
        if (texts->load(chinese, QLatin1String(catalog), QStringLiteral("_"), folder))
            QApplication::installTranslator(texts);
        else
            delete texts;
    }
    app.installEventFilter(new WheelGuard(&app));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    if (event->type() == QEvent::Polish) {
        // A wheel would first give these the focus and then change them: Tab and a click do.
        auto* polished = static_cast<QWidget*>(watched);
        if ((qobject_cast<QComboBox*>(polished) || qobject_cast<QAbstractSpinBox*>(polished))
            && polished->focusPolicy() == Qt::WheelFocus)
            polished->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (event->type() != QEvent::Wheel)
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // The list's own pop-up scrolls as usual; the closed list and the field take the wheel only
    // while they have the focus.
    QWidget* field = widget;
    if (!qobject_cast<QComboBox*>(field) && !qobject_cast<QAbstractSpinBox*>(field))
        field = widget->parentWidget(); // the line edit inside a spin box or editable list
    if (!field || (!qobject_cast<QComboBox*>(field) && !qobject_cast<QAbstractSpinBox*>(field)) || field->hasFocus())
        return false;
    // Ignored and filtered: the application hands the event on to the parent widgets.
    event->ignore();
    return true;
}
