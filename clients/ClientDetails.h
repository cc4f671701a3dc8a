#pragma once
// What the detail frame under a client list shows and writes: the panel layout, the summary
// memo, the contact rows and the contact requests with their replies.
#include "db/LocalDatabase.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>

class ClientContactsPanel;
class XmlMessage;

// Lays the detail panel out for a host panel `hostWidth` pixels wide.
void layOutContactsPanel(ClientContactsPanel* frame, int hostWidth);

// COMPANY_NAME, a blank line, DEAL_IN (and a blank line) when there is one, then INTRO;
// lines end with CR LF.
QString clientSummaryText(const QString& companyName, const QString& dealIn, const QString& intro);

// The live contacts of a client.
inline constexpr char16_t kLinkmanListSql[] = u"SELECT * FROM LINKMAN_LIST WHERE IS_DELETE='0' AND HEAD_SEQ_NO=?";

enum class ContactOperation { Add = 0, Modify = 1, Delete = 2 };
int contactGatewayMode(ContactOperation operation); // 14, 11, 12

// Local writes of a contact change (bound values; throw DbError).
// A new contact of the client under the next temporary key, entered by hand; returns the key.
// A contact that is sent at once is held back from the background upload (IS_UPLOAD "3") until
// that send fails (markContactPending), so that it does not reach the service twice.
QString insertContact(const QSqlDatabase& db, const QString& clientId, const QHash<QString, QString>& values,
                      bool sentAtOnce);
SqlStatement markContactPending(const QString& id);
// The changed fields, and the row marked as not yet in step with the service.
void updateContact(const QSqlDatabase& db, const QString& id, const QHash<QString, QString>& values);
// Marks the contact deleted (IS_DELETE "-1") until the service answers for it.
void deleteContact(const QSqlDatabase& db, const QString& id);

// The LINKMAN_LIST_UPLOAD request for the change, built into `xml`: the row's non-empty upload
// fields for an add or modify, the ID alone for a delete. False when an added or changed row is
// gone. `digest` gets what the row carried as it was sent. Throws DbError, XmlError.
bool buildContactUpload(XmlMessage& xml, const QSqlDatabase& db, const QString& id, ContactOperation operation,
                        QByteArray* digest = nullptr);

// Applies the service's answer to an immediate send of the contact through the upload's one
// reply routine (`sentDigest`: what the row carried as it was sent). True when the reply answered
// for `id` and was applied; `keyAfter` gets the key the contact has afterwards. Throws DbError.
bool applyContactReply(const QSqlDatabase& db, const XmlMessage& reply, const QString& id, ContactOperation operation,
                       const QByteArray& sentDigest, QString* keyAfter);
