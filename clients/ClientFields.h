#pragma once
// Column lists of the client book's tables, in the order the service expects them.
#include <QString>
#include <QStringList>

// The columns of LINKMAN_LIST sent for a contact added or changed by hand.
const QStringList& contactUploadColumns();

// A field edited by hand in the client form, with its caption, length limit (0: none) and the
// object name of its edit (the detail panel names its value edit the same).
struct ClientField {
    const char16_t* field;
    const char16_t* caption;
    int maxLength;
    const char* editName;
};
// The sixteen one-line fields: the first eight on the left, the others on the right.
const QList<ClientField>& clientFormFields();
// The two memo fields.
inline constexpr char16_t kDealInField[] = u"DEAL_IN";
inline constexpr char16_t kIntroField[] = u"INTRO";

// The fields of the detail panel under a client list.
const QStringList& clientDetailFields();
