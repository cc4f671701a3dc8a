/*
 * Runs the group selection dialog and turns its outcome into one string, a group ID or the cancel
 * marker.
 */
#include "GroupChoice.h"
#include "SelectGroupDialog.h"

#include "ui/FormRunner.h"

QString askGroupChoice(const QSqlDatabase& db, GroupType type, QWidget* parent)
{
    SelectGroupDialog form(db, type, parent);
    form.fillGroups();
    if (execForm(&form) != QDialog::Accepted)
        return QString::fromUtf16(kGroupChoiceCancelled);
    return form.groupId();
}
