#pragma once
// Version list, update decisions and the verified replacement of program files.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

class QWidget;

// The shell's executable and the name its old bytes stay under after it was replaced, until the next start.
inline constexpr char16_t kExecutableName[] = u"quillmarch";
inline constexpr char16_t kExecutableAsideName[] = u"QUILLMARCH_tmp";
inline constexpr char16_t kVersionListName[] = u"VerInfo.txt";
inline constexpr char16_t kUploadFilesPath[] = u"/QuillmarchApp/UploadFiles/";
// The library beside the executable that holds the HTTP download (httpFetch).
inline constexpr char16_t kFetchLibraryName[] = u"QuillmarchFetch.so";

// One line of the version list: "version/file/flag/".
struct VersionLine {
    QString version;
    QString fileName;
    QChar flag; // 'a' must exist, 'u' at least this version, anything else: ignored
    bool isExecutable() const;
};

// Lines in order; empty lines skipped, a missing trailing "/" supplied.
QList<VersionLine> parseVersionLines(const QString& text);

// A name relative to the program folder that stays inside it: no absolute path, no "..",
// no empty part, no backslash, no control character.
bool isSafeFileName(const QString& name);

enum class Need { No, Yes, Error };
// Whether the line asks for its file to be fetched into `appPath` (with a trailing "/").
// Error: the local version could not be read (`error`, `localVersion` say what was read).
Need fetchNeed(const VersionLine& line, const QString& appPath, QString* error = nullptr,
                 QString* localVersion = nullptr);

// Ed25519 detached signature (Base64 of 64 bytes) of `data` against a 32-byte public key.
bool verifySignature(const QByteArray& data, const QByteArray& signatureBase64, const QByteArray& publicKey);
// The publisher key from its Base64 text; empty when the text is no key.
QByteArray decodePublicKey(const QString& base64);

// A blocking HTTP GET that keeps the window painting: connect and idle timeouts, a size
// limit, progress. A transfer that ends short of its announced length is a failure.
struct FetchResult {
    bool ok = false;
    QByteArray data;
    QString error;
};
using ProgressFunction = std::function<void(qint64 received, qint64 total)>;
FetchResult httpFetch(const QString& url, qint64 maxBytes, const ProgressFunction& progress = {},
                       int idleTimeoutMs = 30000);
// The file of the library httpFetch loads on first use: beside the executable unless set.
QString& fetchLibraryPath();

// Fetches, checks and installs program files from the download base into the program folder.
class Updater {
public:
    Updater(QString downloadBase, QString appPath, QByteArray publicKey);

    // Status text and progress (0..100) of the file being fetched.
    std::function<void(const QString&)> onStatus;
    std::function<void(int)> onProgress;

    // Fetches the version list and its signature; true when the list is the publisher's.
    bool fetchVersionList(QString* error = nullptr);
    const QList<VersionLine>& lines() const { return m_lines; }
    QByteArray listBytes() const { return m_listBytes; }
    // The first line (other than ignored ones) whose file must be fetched.
    bool updateNeeded() const;

    // Runs the whole update. Returns true when a new executable was installed (restart).
    bool installUpdates();

    // Fetches one listed file and replaces the local one when the signature (made for this name
    // and version) and the embedded version are right and the installed file is not newer. The
    // old file stays on every failure.
    bool fetchFile(const VersionLine& line, QString* error = nullptr);

    qint64 maxFileBytes = qint64(256) * 1024 * 1024;
    int idleTimeoutMs = 30000;

private:
    QString url(const QString& fileName) const;
    // fetchFile's checks, leaving the verified file staged beside its target.
    bool stageFile(const VersionLine& line, QString* error);

    QString m_base;
    QString m_appPath;
    QByteArray m_publicKey;
    QByteArray m_listBytes;
    QList<VersionLine> m_lines;
};

// At start-up: finishes a swap of verified files that was interrupted (its marker lists them),
// drops files staged by an update that stopped while fetching, and gives the executable its
// name back when an older update left it moved aside.
void RecoverInterruptedUpdate(const QString& appPath);

// The check after login: asks "发现新版本，是否升级？" when the list names a newer or missing
// file, runs the update window on yes. Returns true when a new executable was installed. Any
// failure ends the check silently.
bool offerUpdate(const QString& downloadBase, const QByteArray& publicKey, QWidget* parent = nullptr);

// The publisher key of this installation: SYS_VAR UpdatePublicKey of the template database,
// else the file "publisher.pub" in the program folder (Base64 text).
QByteArray configuredPublicKey(const QString& sysVarValue);
