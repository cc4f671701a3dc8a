// quillmarch-sign: the publisher's key and the signatures of a release folder.
//   quillmarch-sign keygen SECRET_FILE PUBLIC_FILE
//   quillmarch-sign public SECRET_FILE
//   quillmarch-sign sign SECRET_FILE FOLDER
//   quillmarch-sign release SECRET_FILE BIN_DIR RELEASE_DIR
#include "ReleaseSigning.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {
// Returns 2 so that a caller can tell a mistyped command line from an operation that ran and
// failed, which exits with 1.
int usage()
{
    QTextStream(stderr) << "usage:\n"
                           "  quillmarch-sign keygen SECRET_FILE PUBLIC_FILE\n"
                           "  quillmarch-sign public SECRET_FILE\n"
                           "  quillmarch-sign sign SECRET_FILE FOLDER\n"
                           "  quillmarch-sign release SECRET_FILE BIN_DIR RELEASE_DIR\n";
    return 2;
}

// Turns a SignResult into the exit status. On failure only the error is printed, and signedFiles
// is ignored even if it has entries.
int report(const SignResult& result)
{
    if (!result.ok) {
        QTextStream(stderr) << "quillmarch-sign: " << result.error << '\n';
        return 1;
    }
    QTextStream out(stdout);
    for (const QString& file : result.signedFiles)
        out << "signed " << file << '\n';
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so the command counts towards the size checks below: "sign KEY DIR"
    // gives size 3.
    const QStringList args = app.arguments().mid(1);
    // value(0) yields an empty string when there are no arguments, which matches no command and
    // ends in usage().
    const QString command = args.value(0);
    if (command == u"keygen" && args.size() == 3)
        return report(makeKeyPair(args[1], args[2]));
    if (command == u"public" && args.size() == 2) {
        QString error;
        const QString key = publicKeyOf(args[1], &error);
        // An empty key is the failure signal here; error is read only in that case.
        if (key.isEmpty()) {
            QTextStream(stderr) << "quillmarch-sign: " << error << '\n';
            return 1;
        }
        QTextStream(stdout) << key << '\n';
        return 0;
    }
    if (command == u"sign" && args.size() == 3)
        return report(signFolder(args[1], args[2]));
    if (command == u"release" && args.size() == 4)
        return report(makeRelease(args[1], args[2], args[3]));
    return usage();
}
