#pragma once
// Column lists of the client book's tables, in the order the service expects them.
#include <QString>
#include <QStringList>

// The columns of LINKMAN_LIST sent for a contact added or changed by hand.
const QStringList& LinkmanUploadColumns();

// A field edited by hand in the client form, with its caption and length limit (0: none).
struct TClientField {
    const char16_t* field;
    const char16_t* caption;
    int maxLength;
};
// The sixteen one-line fields: the first eight on the left, the others on the right.
const QList<TClientField>& ClientFormFields();
// The two memo fields.
inline constexpr char16_t kDealInField[] = u"DEAL_IN";
inline constexpr char16_t kIntroField[] = u"INTRO";

// The fields of the detail panel under a client list.
const QStringList& ClientDetailFields();
