// Updates that cannot be mixed or half-installed: a signature holds only for the name and
// version it was made for, nothing older replaces something newer, the executable exists at every
// moment of an update, and a start-up finishes or undoes a swap that was cut short.
#include "FileServer.h"
#include "ReleaseSigning.h"
#include "Updater.h"
#include "version/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
// FileServer::files is keyed by this prefix plus the bare file name, so a test can swap or cut a
// single download by its name.
const QString kUploads = QStringLiteral("/QuillmarchApp/UploadFiles/");

QByteArray programBytes(const QString& version, const QByteArray& payload)
{
    // The literal is split after \x7f because a hex escape takes every hex digit that follows it,
    // and the E of ELF is one.
    return QByteArray("\x7f" "ELF stand-in ") + payload + '\0' + kVersionMarkerPrefix + version.toLatin1() + '\0';
}
} // namespace

// The key pair is made once for the whole run, while the install folder and the server are
// replaced for each test. A typical test fills the folder with putLocal, serves a signed release
// with publish, runs the object from updater() and compares the folder's contents afterwards.
class TestUpdateBinding : public QObject {
    Q_OBJECT
private:
    QTemporaryDir keys;
    QString secretKey;
    QByteArray publicKey;
    // Held by pointer so that init() can swap in a new folder; assigning the new one deletes the
    // old folder with its files.
    std::unique_ptr<QTemporaryDir> app;
    std::unique_ptr<FileServer> server;

    QString appPath() const { return app->path() + u'/'; }
    // A failing QVERIFY in here records the failure but returns from this helper only, so the
    // calling test still runs on. The same goes for publish().
    void putLocal(const QString& name, const QByteArray& bytes)
    {
        QFile file(appPath() + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file reads as empty bytes, so comparing with non-empty content also proves that
    // the file exists.
    QByteArray local(const QString& name) const
    {
        QFile file(appPath() + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Hidden files must be listed because the staging names and the update marker begin with a
    // dot; without that flag, leftovers would go unnoticed.
    QStringList folderEntries() const
    {
        return QDir(appPath()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // Signs a release folder holding the list and the files, and serves it.
    void publish(const QString& list, const QMap<QString, QByteArray>& files)
    {
        // This folder disappears when publish returns, which is why the server is given the bytes
        // and not the paths.
        QTemporaryDir release;
        QFile listFile(release.filePath(QStringLiteral("VerInfo.txt")));
        QVERIFY(listFile.open(QIODevice::WriteOnly));
        listFile.write(list.toUtf8());
        // The list has to be closed before signFolder reads it back, or buffered text might not be
        // on disk yet. The other files close at the end of each loop pass.
        listFile.close();
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile file(release.filePath(it.key()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        const SignResult signedFolder = signFolder(secretKey, release.path());
        QVERIFY2(signedFolder.ok, qPrintable(signedFolder.error));
        server->files.clear();
        // signFolder wrote its .sig files into the same folder, so this loop picks up the list,
        // the programs and their signatures alike.
        for (const QFileInfo& entry : QDir(release.path()).entryInfoList(QDir::Files)) {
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
        // Assigns through the returned reference before any Updater exists. QM_BIN_DIR must be a
        // string literal supplied by the build, since it is joined to the library name at compile
        // time.
        fetchLibraryPath() = QStringLiteral(QM_BIN_DIR "/QuillmarchFetch.so");
        secretKey = keys.filePath(QStringLiteral("publisher.key"));
        QVERIFY(makeKeyPair(secretKey, keys.filePath(QStringLiteral("publisher.pub"))).ok);
        // The public key is derived from the secret key file, so it matches whatever publish signs
        // with. If this function fails, Qt Test runs none of the tests.
        publicKey = decodePublicKey(publicKeyOf(secretKey));
    }
    // Qt Test calls this before every test function and every data row, so no row sees files left
    // by the one before.
    void init()
    {
        app = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FileServer>();
        QVERIFY(server->listen());
    }

    void signedFileInstallsOnlyUnderItsOwnName_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("source");
        // In each row both names are in the same release at the same version, so only the name
        // tells the two signed messages apart.
        QTest::newRow("a module as another module") << "Pane1.so" << "Pane2.so";
        QTest::newRow("a module as the gateway") << "Postbridge.so" << "Pane0.so";
        QTest::newRow("a module as the executable") << "quillmarch" << "Pane0.so";
    }
    void signedFileInstallsOnlyUnderItsOwnName()
    {
        QFETCH(QString, target);
        QFETCH(QString, source);
        const QByteArray old = programBytes(QStringLiteral("1.0.0.11"), "old " + target.toLatin1());
        putLocal(target, old);
        const QByteArray genuine = programBytes(QStringLiteral("1.0.0.12"), "new " + target.toLatin1());
        const QByteArray other = programBytes(QStringLiteral("1.0.0.12"), "new " + source.toLatin1());
        publish(QStringLiteral("1.0.0.12/%1/u/\n1.0.0.12/%2/u/\n").arg(target, source), {{target, genuine}, {source, other}});
        // The host offers the other file, with its own genuine signature, under the target's name.
        server->files[kUploads + target] = server->files.value(kUploads + source);
        server->files[kUploads + target + QStringLiteral(".sig")] = server->files.value(kUploads + source + QStringLiteral(".sig"));

        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        QString error;
        QVERIFY(!up.fetchFile({QStringLiteral("1.0.0.12"), target, QChar(u'u')}, &error));
        QCOMPARE(local(target), old);
        // Its own file under its own name installs.
        QVERIFY2(up.fetchFile({QStringLiteral("1.0.0.12"), source, QChar(u'u')}, &error), qPrintable(error));
        // The source had no local copy before, so this match comes from the fetch. It also shows
        // that the refusal above was not due to a broken server or key.
        QCOMPARE(local(source), other);
    }

    void releaseToolOutputIsWhatTheUpdaterVerifies()
    {
        // What "quillmarch-sign release" (and so the build's demo release) produces.
        QTemporaryDir bin;
        QTemporaryDir release;
        const QByteArray shell = programBytes(QStringLiteral("1.0.0.2"), "shell");
        const QByteArray module = programBytes(QStringLiteral("1.0.0.2"), "module");
        for (const auto& [name, bytes] : {std::pair {QStringLiteral("quillmarch"), shell}, {QStringLiteral("Pane3.so"), module}}) {
            QFile file(bin.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const SignResult made = makeRelease(secretKey, bin.path(), release.path());
        QVERIFY2(made.ok, qPrintable(made.error));
        // The files are served by hand here because publish would write a list of its own, and the
        // list from makeRelease is what is being tested.
        for (const QFileInfo& entry : QDir(release.path()).entryInfoList(QDir::Files)) {
            QFile file(entry.absoluteFilePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            server->files.insert(kUploads + entry.fileName(), file.readAll());
        }
        // Only the executable has an older local copy; Pane3.so is absent, so the update must also
        // bring in a module that was not there.
        putLocal(QStringLiteral("quillmarch"), programBytes(QStringLiteral("1.0.0.1"), "old shell"));
        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        QVERIFY(up.installUpdates());
        QCOMPARE(local(QStringLiteral("quillmarch")), shell);
        QCOMPARE(local(QStringLiteral("Pane3.so")), module);
    }

    void olderVersionIsNeverInstalled()
    {
        const QByteArray newer = programBytes(QStringLiteral("1.0.0.14"), "installed");
        putLocal(QStringLiteral("Pane1.so"), newer);
        publish(QStringLiteral("1.0.0.12/Pane1.so/u/\n"),
            {{QStringLiteral("Pane1.so"), programBytes(QStringLiteral("1.0.0.12"), "older")}});
        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        QVERIFY(!up.updateNeeded());
        QString error;
        // Fetches directly, past the updateNeeded answer, so fetchFile has to refuse the older
        // version by itself.
        QVERIFY(!up.fetchFile(up.lines().value(0), &error));
        QCOMPARE(local(QStringLiteral("Pane1.so")), newer);
    }

    void executableExistsThroughoutAndFilesAreNotMixed_data()
    {
        QTest::addColumn<bool>("executableFails");
        QTest::newRow("all fetched") << false;
        QTest::newRow("executable transfer cut") << true;
    }
    void executableExistsThroughoutAndFilesAreNotMixed()
    {
        QFETCH(bool, executableFails);
        const QByteArray oldShell = programBytes(QStringLiteral("1.0.0.1"), "old shell");
        const QByteArray oldModule = programBytes(QStringLiteral("1.0.0.1"), "old module");
        putLocal(QStringLiteral("quillmarch"), oldShell);
        putLocal(QStringLiteral("Pane1.so"), oldModule);
        const QByteArray newShell = programBytes(QStringLiteral("1.0.0.2"), QByteArray(200000, 's'));
        const QByteArray newModule = programBytes(QStringLiteral("1.0.0.2"), "new module");
        // The module is listed before the executable, so an updater working down the list already
        // holds the new module when the executable's transfer is cut.
        publish(QStringLiteral("1.0.0.2/Pane1.so/u/\n1.0.0.2/quillmarch/u/\n"),
            {{QStringLiteral("Pane1.so"), newModule}, {QStringLiteral("quillmarch"), newShell}});
        if (executableFails)
            server->truncated.insert(kUploads + QStringLiteral("quillmarch"));

        Updater up = updater();
        QVERIFY(up.fetchVersionList());
        int checks = 0;
        int missing = 0;
        // Whenever the update reports, the folder has its executable.
        auto look = [&] {
            // The callback counts misses and leaves the checking to the test body, because a
            // QVERIFY in here would only return from the lambda.
            ++checks;
            if (!QFileInfo::exists(appPath() + QStringLiteral("quillmarch")))
                ++missing;
        };
        up.onStatus = [&](const QString&) { look(); };
        up.onProgress = [&](int) { look(); };
        QCOMPARE(up.installUpdates(), !executableFails);
        // Without this, a missing count of 0 would also pass if the callbacks had never run.
        QVERIFY(checks > 2);
        QCOMPARE(missing, 0);
        if (executableFails) {
            // Nothing installed: the module waits for the executable it belongs with.
            QCOMPARE(local(QStringLiteral("quillmarch")), oldShell);
            QCOMPARE(local(QStringLiteral("Pane1.so")), oldModule);
            // An exact list of names shows that the failed update left no staged or partial file
            // behind.
            QCOMPARE(folderEntries(), QStringList({QStringLiteral("Pane1.so"), QStringLiteral("quillmarch")}));
        } else {
            QCOMPARE(local(QStringLiteral("quillmarch")), newShell);
            QCOMPARE(local(QStringLiteral("Pane1.so")), newModule);
            // A file created by a plain write has no execute permission, so the updater must have
            // set it.
            QVERIFY(QFileInfo(appPath() + QStringLiteral("quillmarch")).isExecutable());
        }
    }

    void startUpFinishesOrUndoesAnInterruptedSwap_data()
    {
        QTest::addColumn<bool>("marker");
        // The marker alone decides the outcome: with it the staged executable goes in, without it
        // the same staged file is thrown away.
        QTest::newRow("all staged, swap cut short: finished") << true;
        QTest::newRow("fetch cut short: undone") << false;
    }
    void startUpFinishesOrUndoesAnInterruptedSwap()
    {
        QFETCH(bool, marker);
        const QByteArray oldShell = programBytes(QStringLiteral("1.0.0.1"), "old shell");
        const QByteArray newShell = programBytes(QStringLiteral("1.0.0.2"), "new shell");
        const QByteArray oldModule = programBytes(QStringLiteral("1.0.0.1"), "old module");
        const QByteArray newModule = programBytes(QStringLiteral("1.0.0.2"), "new module");
        // The module was swapped already; the executable still waits under its staged name.
        putLocal(QStringLiteral("Pane1.so"), marker ? newModule : oldModule);
        putLocal(QStringLiteral("quillmarch"), oldShell);
        putLocal(QStringLiteral(".quillmarch.new"), newShell);
        // A half-fetched file that the marker does not name; it must be gone in both rows.
        putLocal(QStringLiteral(".Pane2.so.new.part"), "half");
        // The marker still names Pane1.so although its staged file is gone, as after a swap
        // stopped between two files. Recovery must accept such an entry as done and go on to
        // quillmarch.
        if (marker)
            putLocal(QStringLiteral(".update-ready"), "Pane1.so\nquillmarch\n");
        RecoverInterruptedUpdate(appPath());
        QCOMPARE(local(QStringLiteral("quillmarch")), marker ? newShell : oldShell);
        QCOMPARE(local(QStringLiteral("Pane1.so")), marker ? newModule : oldModule);
        // Both rows end with the same two names, so the staged file, the partial file and the
        // marker are all removed.
        QCOMPARE(folderEntries(), QStringList({QStringLiteral("Pane1.so"), QStringLiteral("quillmarch")}));
    }

    void startUpRestoresAnExecutableLeftAside()
    {
        const QByteArray oldShell = programBytes(QStringLiteral("1.0.0.1"), "old shell");
        // The folder holds the executable only under its aside name and no quillmarch at all, the
        // state in which the program could not be started.
        putLocal(QString::fromUtf16(kExecutableAsideName), oldShell);
        RecoverInterruptedUpdate(appPath());
        QCOMPARE(local(QStringLiteral("quillmarch")), oldShell);
        QCOMPARE(folderEntries(), QStringList({QStringLiteral("quillmarch")}));
    }
};

// Supplies main(). The .moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_MAIN(TestUpdateBinding)
#include "TestUpdateBinding.moc"
