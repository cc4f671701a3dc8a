#pragma once
// The call through the gateway library Postbridge.so, loaded anew for every request.
#include <QByteArray>
#include <QString>
#include <memory>

// Gateway modes (the service operation a request names).
enum ServiceMode : int {
    ModeChangePassword = 0,
    ModeDownloadNews = 1,
    ModeLogin = 2,
    ModeSubmitCampaign = 3,
    ModeDownloadClients = 6,
    ModeSaveProfile = 7,
    ModeDownloadRecipients = 8,
    ModeGetPassword = 9,
    ModeLogout = 10,
    ModeUploadChanged = 11,
    ModeUploadDeleted = 12,
    ModeUploadNew = 14,
    ModeRegister = 15,
    ModeDownloadAttachments = 16,
    ModeMailByDate = 17,
    ModeSmsByDate = 18,
    ModeFaxByDate = 19,
    ModeBusinessByDate = 20,
    ModeRechargeRecords = 21,
    ModeExpenseRecords = 22,
    ModeReLogin = 23,
    ModeDownloadUserInfo = 25,
    ModeCompanySearch = 26,
    ModeBusinessSearch = 27,
    ModeCancelCampaign = 28,
    ModeSuppression = 29,
    ModeTestSend = 30,
};

// Sends the request text (converted to GBK here) to the service at `address` with `mode` and
// returns the reply text (decoded from GBK here). Every failure (library or export missing,
// text not representable in GBK, no reply from the service, reply not GBK) gives an empty
// reply and one SYS_LOG row under "Postbridge"; `error` then says what went wrong.
// Blocking; callable from any thread.
QString callService(const QString& request, const QString& address, int mode, QString* error = nullptr);
// The same with the request and reply in UTF-8: pages of megabytes skip UTF-16 both ways.
QByteArray callServiceUtf8(const QByteArray& request, const QString& address, int mode, QString* error = nullptr);

// callService for the UI thread: the call runs on a worker thread while the window keeps
// painting (user input is held back until the reply is in). After a few seconds the busy
// notice offers a cancel (Notifier::offerCancel); a cancelled call gives an empty reply and
// `cancelled` true, and its request may still reach the service. Elsewhere it is callService.
QString callServiceWaiting(const QString& request, const QString& address, int mode, QString* error = nullptr,
    bool* cancelled = nullptr);
QByteArray callServiceWaitingUtf8(const QByteArray& request, const QString& address, int mode, QString* error = nullptr,
    bool* cancelled = nullptr);

// A call sent now on a worker thread, its reply taken later: a download asks for its next page
// while it stores this one. take() waits as callServiceWaiting does (off the application's
// thread the call runs in take()). A call not taken ends on its own.
class ServiceCallAhead {
public:
    ServiceCallAhead(const QString& request, const QString& address, int mode);
    ServiceCallAhead(const QByteArray& request, const QString& address, int mode); // UTF-8
    ~ServiceCallAhead();
    ServiceCallAhead(const ServiceCallAhead&) = delete;
    ServiceCallAhead& operator=(const ServiceCallAhead&) = delete;
    QString take(QString* error = nullptr, bool* cancelled = nullptr);
    QByteArray takeUtf8(QString* error = nullptr, bool* cancelled = nullptr);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// callServiceWaiting that stops waiting after `limitMs` (no cancel offered): for the exit,
// which must not hang on a service that does not answer. An abandoned call ends on its own.
QString callServiceBounded(const QString& request, const QString& address, int mode, int limitMs);

// How long a wait lasts before the cancel is offered (3 s unless set; tests shorten it).
void setCancelOfferDelay(int ms);
int cancelOfferDelay();
// Calls still running that the UI thread stopped waiting for.
int abandonedServiceCalls();

// The gateway's file, appPath() + "Postbridge.so".
QString gatewayLibraryPath();
