/*
 * Runs the modal group chooser and keeps its outcomes apart: kGroupChoiceCancelled for a cancelled
 * dialog, otherwise the form's group ID.
 */
#include "untSelectGroup.h"
#include "frmSelectGroup.h"

#include "ui/untFormRunner.h"

QString SelectGroupDialog(const QSqlDatabase& db, TGroupType type, QWidget* parent)
{
    TFormSelectGroup form(db, type, parent);
    form.fillGroups();
    if (ExecForm(&form) != QDialog::Accepted)
        return QString::fromUtf16(kGroupChoiceCancelled);
    return form.groupId();
}
