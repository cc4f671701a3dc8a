/*
 * Runs the updater and the release signing tools together against a loopback file server. A test
 * puts old program files into a temporary program folder, calls publish() to sign a version list
 * with its files and load them into the server, and then damages what is served if it wants a
 * fault. After that the updater fetches the list, decides what is needed and installs it, and the
 * test compares the bytes in the folder and the paths requested. The key pair is made once, while
 * the folder and the server are new for each data row.
 */
#include "FileServer.h"
#include "ScriptedDialogs.h"
#include "ReleaseSigning.h"
#include "Updater.h"
#include "ui/MessageDialog.h"
#include "version/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The folder on the host under which the list, the files and their signatures are requested. Keys
// of server->files must begin with it.
const QString kUploads = QStringLiteral("/QuillmarchApp/UploadFiles/");

// Bytes of a stand-in program file that carries a version marker like a built one does.
QByteArray programBytes(const QString& version, const QByteArray& payload = "body")
{
    // The first literal is split because E and F are hex digits, and "\x7fELF" would be read as
    // one longer escape. The zero byte after the version ends it. The payload lets two files
    // differ in more than their version, so a comparison shows which of them is installed.
    return QByteArray("\x7f" "ELF stand-in ") + payload + '\0' + kVersionMarkerPrefix + version.toLatin1() + '\0'
        + "tail";
}
} // namespace

// The fixture shared by the tests. The pointers are replaced by init() before each test and data
// row, which deletes the folder and server of the one before; release is filled only by publish().
class TestUpdate : public QObject {
    Q_OBJECT
private:
    QTemporaryDir keys;
    QString secretKey;
    QByteArray publicKey;
    std::unique_ptr<QTemporaryDir> app;
    std::unique_ptr<QTemporaryDir> release;
    std::unique_ptr<FileServer> server;

    // Ends in a slash, so file names can be appended directly.
    QString appPath() const { return app->path() + u'/'; }

    // A QVERIFY that fails in here marks the test as failed but returns only from this helper; the
    // calling test goes on. The same holds for publish().
    void putLocal(const QString& name, const QByteArray& bytes)
    {
        QFile file(appPath() + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file reads as empty bytes, the same as an empty one.
    QByteArray local(const QString& name) const
    {
        QFile file(appPath() + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Puts the list and the files on the download host, all signed with the publisher key.
    void publish(const QString& list, const QMap<QString, QByteArray>& programs)
    {
        // A new folder each time, so no file of an earlier release is signed or served with this
        // one.
        release = std::make_unique<QTemporaryDir>();
        QFile listFile(release->filePath(QStringLiteral("VerInfo.txt")));
        QVERIFY(listFile.open(QIODevice::WriteOnly));
        listFile.write(list.toUtf8());
        // The list must be on disk before signFolder() reads it. The program files are closed as
        // each leaves its loop pass.
        listFile.close();
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            QFile file(release->filePath(it.key()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        const SignResult signedFolder = signFolder(secretKey, release->path());
        QVERIFY2(signedFolder.ok, qPrintable(signedFolder.error));
        // The server's whole content is replaced, signatures included. A test that damages a file
        // or adds one must therefore do so after publish().
        server->files.clear();
        for (const QFileInfo& entry : QDir(release->path()).entryInfoList(QDir::Files)) {
            QFile file(entry.absoluteFilePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            server->files.insert(kUploads + entry.fileName(), file.readAll());
        }
    }
    Updater updater() const
    {
        Updater up(server->base(), appPath(), publicKey);
        up.idleTimeoutMs = 5000;
        return up;
    }

private slots:
    void initTestCase()
    {
        // Points the updater at the download library of this build. It has to be set before the
        // first fetch.
        fetchLibraryPath() = QStringLiteral(QM_BIN_DIR "/QuillmarchFetch.so");
        secretKey = keys.filePath(QStringLiteral("publisher.key"));
        const SignResult made = makeKeyPair(secretKey, keys.filePath(QStringLiteral("publisher.pub")));
        QVERIFY2(made.ok, qPrintable(made.error));
        // The secret key file must not be readable by the group or by others.
        QVERIFY((QFile::permissions(secretKey) & (QFile::ReadGroup | QFile::ReadOther)) == 0);
        publicKey = decodePublicKey(publicKeyOf(secretKey));
        QCOMPARE(publicKey.size(), 32);
        // A second key pair never overwrites the first.
        QVERIFY(!makeKeyPair(secretKey, keys.filePath(QStringLiteral("other.pub"))).ok);
    }
    // A new server also starts with an empty request record, which lets tests compare exact lists
    // of paths.
    void init()
    {
        app = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FileServer>();
        QVERIFY(server->listen());
    }

    void parseVersionList_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("file");
        // A null QChar stands for a flag that the updater ignores.
        QTest::addColumn<QChar>("flag");
        QTest::newRow("with slash") << "1.0.0.12/Pane1.so/u/" << "1.0.0.12" << "Pane1.so" << QChar(u'u');
        QTest::newRow("without slash") << "1.0.0.12/Pane1.so/u" << "1.0.0.12" << "Pane1.so" << QChar(u'u');
        // A carriage return left from a CRLF list must not become part of the flag, and an
        // upper-case letter counts as its lower-case form.
        QTest::newRow("upper A") << "1.0.0.1/reg.dat/A\r" << "1.0.0.1" << "reg.dat" << QChar(u'a');
        QTest::newRow("flag x ignored") << "1.0.0.12/Pane2.so/x/" << "1.0.0.12" << "Pane2.so" << QChar();
        QTest::newRow("no flag ignored") << "1.0.0.12/Pane2.so" << "1.0.0.12" << "Pane2.so" << QChar();
        QTest::newRow("two-letter flag ignored") << "1.0.0.12/Pane2.so/ua/" << "1.0.0.12" << "Pane2.so" << QChar();
    }
    void parseVersionList()
    {
        QFETCH(QString, line);
        // The blank lines around the entry, one of them holding only spaces, must produce no
        // entries of their own.
        const QList<VersionLine> lines = parseVersionLines(QStringLiteral("\n  \n") + line + QStringLiteral("\n\n"));
        QCOMPARE(lines.size(), 1);
        QFETCH(QString, version);
        QFETCH(QString, file);
        QFETCH(QChar, flag);
        QCOMPARE(lines[0].version, version);
        QCOMPARE(lines[0].fileName, file);
        QCOMPARE(lines[0].flag, flag);
    }

    // A name counts as safe only if it stays a plain file name in the program folder. The
    // backslash is refused as well, although it separates no folders on this platform.
    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("module") << "Pane1.so" << true;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot dot path") << "../Pane1.so" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "..\\Pane1.so" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("control") << "Pane1\n.so" << false;
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeFileName(name), safe);
    }

    void versionsCompareByParts()
    {
        QVERIFY(compareVersions(QStringLiteral("1.0.0.11"), QStringLiteral("1.0.0.12")) < 0);
        QCOMPARE(compareVersions(QStringLiteral("1.0.0.12"), QStringLiteral("1.0.0.12")), 0);
        // Joining the parts would rank 1.0.1.0 (1010) below 1.0.0.12 (10012).
        QVERIFY(compareVersions(QStringLiteral("1.0.1.0"), QStringLiteral("1.0.0.12")) > 0);
        // A version needs four parts, all of them numbers.
        QVERIFY(!isVersionText(QStringLiteral("1.0.0")));
        QVERIFY(!isVersionText(QStringLiteral("1.0.0.x")));
    }

    void versionMarkers()
    {
        // The built program files carry this build's version, read from their bytes.
        for (const char* name : {"quillmarch", "Pane0.so", "QuillmarchCore.so", "QuillmarchUi.so", "QuillmarchClients.so",
                 "QuillmarchMailEdit.so", "QuillmarchExport.so", "QuillmarchXlsx.so"}) {
            QString version;
            QCOMPARE(readFileVersion(QStringLiteral(QM_BIN_DIR "/") + QLatin1String(name), &version), FileVersion::Found);
            QCOMPARE(version, programVersion());
        }
        // A marker that straddles two read blocks is found; a prefix without a version is not one.
        QByteArray big(1024 * 1024 - 5, 'x');
        // The filler puts a bare prefix 5 bytes before the 1 MiB mark. A zero byte follows it
        // instead of a version, so the search must not stop there but go on to the real marker
        // behind it.
        big += QByteArray(kVersionMarkerPrefix) + '\0' + programBytes(QStringLiteral("2.3.4.5"));
        putLocal(QStringLiteral("big.so"), big);
        QString version;
        QCOMPARE(readFileVersion(appPath() + QStringLiteral("big.so"), &version), FileVersion::Found);
        QCOMPARE(version, QStringLiteral("2.3.4.5"));
        // The prefix is there but no version follows, which counts as NoVersion. A file that
        // cannot be opened is reported differently, as Unreadable.
        putLocal(QStringLiteral("plain.so"), QByteArray("QMVERSION:abc") + '\0');
        QCOMPARE(readFileVersion(appPath() + QStringLiteral("plain.so"), &version), FileVersion::NoVersion);
        QCOMPARE(readFileVersion(appPath() + QStringLiteral("missing.so"), &version), FileVersion::Unreadable);
    }

    void needsFetch_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("localVersion"); // "" : no local file
        QTest::addColumn<bool>("needed");
        // Flag u asks for a file that is older or missing, flag a only for one that is missing,
        // and other flags for nothing.
        QTest::newRow("u older") << "1.0.0.12/Pane1.so/u" << "1.0.0.11" << true;
        QTest::newRow("u same") << "1.0.0.12/Pane1.so/u" << "1.0.0.12" << false;
        QTest::newRow("u newer") << "1.0.0.12/Pane1.so/u" << "1.0.0.13" << false;
        QTest::newRow("u missing") << "1.0.0.12/Pane1.so/u" << "" << true;
        QTest::newRow("a present older") << "1.0.0.12/Pane1.so/a" << "1.0.0.1" << false;
        QTest::newRow("a missing") << "1.0.0.12/Pane1.so/A" << "" << true;
        QTest::newRow("x ignored") << "1.0.0.12/Pane1.so/x" << "" << false;
        QTest::newRow("dot dot") << "1.0.0.12/../u" << "" << false;
    }
    void needsFetch()
    {
        QFETCH(QString, line);
        QFETCH(QString, localVersion);
        if (!localVersion.isEmpty())
            putLocal(QStringLiteral("Pane1.so"), programBytes(localVersion));
        // If nothing could be parsed, value(0) gives a default entry instead of failing on an
        // index.
        const VersionLine parsed = parseVersionLines(line).value(0);
        QFETCH(bool, needed);
        // Any result other than Need::Yes counts as not needed here.
        QCOMPARE(fetchNeed(parsed, appPath()) == Need::Yes, needed);
    }

    // One listed module and what the host serves for it; the old file must survive every fault.
    void moduleUpdate_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("installed");
        QTest::newRow("good") << "" << true;
        QTest::newRow("bad signature") << "signature" << false;
        QTest::newRow("truncated transfer") << "truncated" << false;
        QTest::newRow("version differs from list") << "version" << false;
        QTest::newRow("missing on host") << "missing" << false;
    }
    void moduleUpdate()
    {
        QFETCH(QString, fault);
        const QByteArray old = programBytes(QStringLiteral("1.0.0.11"), "old");
        putLocal(QStringLiteral("Pane1.so"), old);
        const QByteArray fresh = programBytes(fault == u"version" ? QStringLiteral("1.0.0.13") : QStringLiteral("1.0.0.12"),
            QByteArray(300000, 'n'));
        publish(QStringLiteral("1.0.0.12/Pane1.so/u\n"), {{QStringLiteral("Pane1.so"), fresh}});
        const QString path = kUploads + QStringLiteral("Pane1.so");
        // The replacement is a genuine signature by the same key, but made for the list. A check
        // that looked only at the form or the key of a signature would let it through.
        if (fault == u"signature")
            server->files[path + QStringLiteral(".sig")] = server->files.value(kUploads + QStringLiteral("VerInfo.txt.sig"));
        if (fault == u"truncated")
            server->truncated.insert(path);
        if (fault == u"missing")
            server->files.remove(path);

        Updater up = updater();
        QList<int> progress;
        up.onProgress = [&](int percent) { progress.append(percent); };
        QVERIFY(up.fetchVersionList());
        QVERIFY(up.updateNeeded());
        QCOMPARE(up.installUpdates(), false); // no executable line: no restart
        QFETCH(bool, installed);
        // On a fault the old file must still be there byte for byte, so the new one may replace it
        // only after all checks.
        QCOMPARE(local(QStringLiteral("Pane1.so")), installed ? fresh : old);
        if (installed) {
            QCOMPARE(progress.value(0), 0);
            QCOMPARE(progress.last(), 100);
            // The downloaded file has to be given its execute permission, as the transfer carries
            // only bytes.
            QVERIFY(QFileInfo(appPath() + QStringLiteral("Pane1.so")).isExecutable());
        }
        // Nothing half-written is left behind.
        QCOMPARE(QDir(appPath()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("Pane1.so")});
    }

    // The download's library loads on first use; without it the fetch fails with a reason.
    void missingDownloadLibraryIsAnError()
    {
        const QString kept = fetchLibraryPath();
        fetchLibraryPath() = QStringLiteral(QM_BIN_DIR "/no-such-library.so");
        const FetchResult result = httpFetch(QStringLiteral("http://127.0.0.1:9/VerInfo.txt"), 1024);
        // Restored before the first check, because a failing QVERIFY leaves the function at once
        // and later tests need the real library.
        fetchLibraryPath() = kept;
        QVERIFY(!result.ok);
        QVERIFY2(result.error.startsWith(QStringLiteral("无法加载下载组件")), qPrintable(result.error));
        QVERIFY(httpFetch(QStringLiteral("not a url"), 1024).error.startsWith(QStringLiteral("地址无效")));
    }

    void namesOutsideTheFolderAreNotFetched()
    {
        const QByteArray fresh = programBytes(QStringLiteral("1.0.0.12"));
        publish(QStringLiteral("1.0.0.12/../u/\n1.0.0.12/Pane2.so/x/\n"), {{QStringLiteral("Pane2.so"), fresh}});
        // The file really exists on the host, so a fetch that got past the name check would
        // succeed and be noticed.
        server->files.insert(QStringLiteral("/QuillmarchApp/outside.so"), fresh);
        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        QVERIFY(!up.updateNeeded());
        up.installUpdates();
        // Calls fetchFile() directly with a name that climbs out of the folder; it must refuse by
        // itself, without relying on the filter applied to the list.
        VersionLine escape {QStringLiteral("1.0.0.12"), QStringLiteral("../outside.so"), QChar(u'u')};
        QString error;
        QVERIFY(!up.fetchFile(escape, &error));
        QVERIFY(!QFileInfo::exists(app->path() + QStringLiteral("/../outside.so")));
        QVERIFY(!QFileInfo::exists(appPath() + QStringLiteral("Pane2.so"))); // flag x: ignored
        // Exactly the list and then its signature were requested, so no refused name reached the
        // network.
        QCOMPARE(server->requested,
            QStringList({kUploads + QStringLiteral("VerInfo.txt"), kUploads + QStringLiteral("VerInfo.txt.sig")}));
    }

    void unreadableLocalVersionIsReportedAndTheUpdateGoesOn()
    {
        QVERIFY(QDir().mkpath(appPath() + QStringLiteral("Pane1.so"))); // a folder: no version can be read
        const QByteArray fresh = programBytes(QStringLiteral("1.0.0.12"));
        publish(QStringLiteral("1.0.0.12/Pane1.so/u\n1.0.0.12/Pane2.so/u\n"),
            {{QStringLiteral("Pane1.so"), fresh}, {QStringLiteral("Pane2.so"), fresh}});
        ScriptedDialogs dialogs;
        dialogs.expect(kDialogYes);
        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        // Pane2.so is missing and would count as needed, but the check stops at Pane1.so, whose
        // version cannot be read.
        QVERIFY(!up.updateNeeded()); // the check ends quietly
        // Installing, in contrast, reports Pane1.so in one dialog and goes on to the next line.
        up.installUpdates();
        QCOMPARE(dialogs.shown().size(), 1);
        QVERIFY(dialogs.messages().value(0).startsWith(QStringLiteral("获取版本出错：")));
        QCOMPARE(dialogs.shown().value(0).kind, int(Infor));
        QCOMPARE(local(QStringLiteral("Pane2.so")), fresh);
        QVERIFY(QFileInfo(appPath() + QStringLiteral("Pane1.so")).isDir());
    }

    void unsignedListIsNotUsed()
    {
        putLocal(QStringLiteral("Pane1.so"), programBytes(QStringLiteral("1.0.0.1")));
        publish(QStringLiteral("1.0.0.12/Pane1.so/u\n"), {{QStringLiteral("Pane1.so"), programBytes(QStringLiteral("1.0.0.12"))}});
        // Appended after signing, so the signature no longer fits. The whole list must be dropped,
        // including the line that was signed.
        server->files[kUploads + QStringLiteral("VerInfo.txt")] += "1.0.0.99/Pane0.so/u\n";
        Updater up = updater();
        QVERIFY(!up.fetchVersionList());
        QVERIFY(up.lines().isEmpty());
    }

    void executableUpdate_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("fetchFails");
        QTest::addColumn<bool>("restart");
        // A restart is due only when a newer executable was both listed and completely fetched.
        QTest::newRow("newer") << "1.0.0.2" << false << true;
        QTest::newRow("newer, fetch fails") << "1.0.0.2" << true << false;
        QTest::newRow("same") << "1.0.0.1" << false << false;
        QTest::newRow("lower") << "1.0.0.0" << false << false;
    }
    void executableUpdate()
    {
        QFETCH(QString, listed);
        QFETCH(bool, fetchFails);
        const QByteArray old = programBytes(QStringLiteral("1.0.0.1"), "old shell");
        const QByteArray fresh = programBytes(listed, "new shell");
        putLocal(QStringLiteral("quillmarch"), old);
        publish(listed + QStringLiteral("/quillmarch/u/\n"), {{QStringLiteral("quillmarch"), fresh}});
        if (fetchFails)
            server->truncated.insert(kUploads + QStringLiteral("quillmarch"));
        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        QFETCH(bool, restart);
        // True tells the caller that the executable was replaced and the program has to restart.
        QCOMPARE(up.installUpdates(), restart);
        const QString aside = appPath() + QString::fromUtf16(kExecutableAsideName);
        if (restart) {
            QCOMPARE(local(QStringLiteral("quillmarch")), fresh);
            // The replaced executable is kept under the aside name with its old bytes.
            QCOMPARE(local(QString::fromUtf16(kExecutableAsideName)), old);
            QVERIFY(QFileInfo(appPath() + QStringLiteral("quillmarch")).isExecutable());
        } else {
            QCOMPARE(local(QStringLiteral("quillmarch")), old);
            // Without a successful fetch nothing may be moved aside, or the program would be left
            // without its executable.
            QVERIFY(!QFileInfo::exists(aside));
        }
        // An executable that is not older is never asked for.
        QCOMPARE(server->requested.contains(kUploads + QStringLiteral("quillmarch")), listed == u"1.0.0.2");
    }

    void checkAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("declined") << kDialogNo;
        QTest::newRow("accepted") << kDialogYes;
    }
    void checkAsksFirst()
    {
        QFETCH(int, answer);
        const QByteArray old = programBytes(QStringLiteral("1.0.0.11"), "old");
        const QByteArray fresh = programBytes(QStringLiteral("1.0.0.12"), "new");
        putLocal(QStringLiteral("Pane1.so"), old);
        publish(QStringLiteral("1.0.0.12/Pane1.so/u\n"), {{QStringLiteral("Pane1.so"), fresh}});
        // offerUpdate() takes no folder, so this variable directs it to the test's own.
        qputenv("QUILLMARCH_HOME", app->path().toUtf8());
        ScriptedDialogs dialogs;
        dialogs.expect(answer);
        // False for both answers: even an accepted update replaces only a module here, which needs
        // no restart.
        QCOMPARE(offerUpdate(server->base(), publicKey), false);
        qunsetenv("QUILLMARCH_HOME");
        QCOMPARE(dialogs.messages(), QStringList {QStringLiteral("发现新版本，是否升级？")});
        QCOMPARE(dialogs.shown().value(0).kind, int(Ask));
        QCOMPARE(local(QStringLiteral("Pane1.so")), answer == kDialogYes ? fresh : old);
        // The version list must not stay behind in the program folder.
        QVERIFY(!QFileInfo::exists(appPath() + QStringLiteral("VerInfo.txt")));
    }

    void checkWithoutKeyOrListAsksNothing()
    {
        putLocal(QStringLiteral("Pane1.so"), programBytes(QStringLiteral("1.0.0.1")));
        publish(QStringLiteral("1.0.0.12/Pane1.so/u\n"), {{QStringLiteral("Pane1.so"), programBytes(QStringLiteral("1.0.0.12"))}});
        qputenv("QUILLMARCH_HOME", app->path().toUtf8());
        ScriptedDialogs dialogs;
        // Without a public key no signature can be checked, so the user is not asked, although a
        // newer module is on the host.
        QCOMPARE(offerUpdate(server->base(), QByteArray()), false);
        // Here the key is given but no list can be had from the address. That too must end without
        // a dialog.
        QCOMPARE(offerUpdate(QStringLiteral("http://127.0.0.1:9"), publicKey), false);
        qunsetenv("QUILLMARCH_HOME");
        QVERIFY(dialogs.shown().isEmpty());
    }
};

QTEST_MAIN(TestUpdate)
#include "TestUpdate.moc"
