// The program's peak memory (VmHWM) after it has logged in to the reference service and opened
// every page tab, against a bare Qt window with one Chinese label that has painted, launched
// alternately in the same run. Runs on the platform of its own environment (QT_QPA_PLATFORM
// offscreen, or xcb under xvfb-run). Prints each run, min/median/max and the ratio of the medians.
// Usage: BenchMemory [runs]
#include "ServiceProcess.h"
#include "db/LocalDatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Peak resident memory of a running process in KiB, or -1.
long peakKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Starts `program`, waits for its probe's `marker` line and returns its peak memory in MiB; the
// process is ended afterwards.
double peakAfter(const QString& program, const QProcessEnvironment& environment, const QByteArray& marker)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    QByteArray output;
    const QDeadlineTimer deadline(120000);
    while (!output.contains(marker) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    const long kib = output.contains(marker) ? peakKib(process.processId()) : -1;
    process.kill();
    process.waitForFinished(10000);
    if (kib < 0) {
        std::fprintf(stderr, "%s did not reach \"%s\": %s\n", qPrintable(program), marker.constData(), output.constData());
        std::exit(1);
    }
    return kib / 1024.0;
}

// A program folder of its own: the built program files and a template that names the service.
bool makeHome(const QString& home, const QString& address)
{
    for (const QFileInfo& entry : QDir(QStringLiteral(QM_BIN_DIR)).entryInfoList(QDir::Files)) {
        if (entry.suffix() == u"so" || entry.suffix() == u"pub" || entry.suffix() == u"svg")
            QFile::link(entry.absoluteFilePath(), home + u'/' + entry.fileName());
    }
    const QString templateFile = home + QStringLiteral("/bakdb/Quillmarch.db");
    if (!QDir().mkpath(home + QStringLiteral("/bakdb")) || !QFile::copy(QStringLiteral(QM_BIN_DIR "/bakdb/Quillmarch.db"), templateFile))
        return false;
    QFile::setPermissions(templateFile, QFile::ReadOwner | QFile::WriteOwner);
    DbConnection connection(QStringLiteral("bench-template"));
    if (!DatabaseOpener(connection.db()).open(home + QStringLiteral("/bakdb")).isEmpty())
        return false;
    try {
        return writeSysVar(connection.db(), QStringLiteral("WSLoginAddress"), address)
            && writeSysVar(connection.db(), QStringLiteral("DownLoadIP"), address);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return false;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* what, std::vector<double> values, double base)
{
    std::sort(values.begin(), values.end());
    std::printf("%-40s min %6.1f  median %6.1f  max %6.1f MiB  ratio %.2f\n", what, values.front(), median(values),
        values.back(), median(values) / base);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    ServiceProcess service;
    service.setDemoBook(true);
    if (!service.start()) {
        std::fprintf(stderr, "service did not start: %s\n", qPrintable(service.output()));
        return 1;
    }
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("QUILLMARCH_PASSWORD"), ServiceProcess::demoPassword());
    environment.insert(QStringLiteral("QUILLMARCH_MEMORY_PROBE"), QStringLiteral("demo"));
    environment.remove(QStringLiteral("QUILLMARCH_START_PROBE"));
    const QString program = QStringLiteral(QM_BIN_DIR "/quillmarch");
    const QString bare = QStringLiteral(QM_BIN_DIR "/BenchBareWindow");

    std::vector<double> programPeaks, barePeaks;
    // A first run each warms the file cache and makes the user's database (its first login).
    for (int run = -1; run < runs; ++run) {
        const QString home = dir.path() + QStringLiteral("/home%1").arg(run + 1);
        if (!QDir().mkpath(home) || !makeHome(home, service.address())) {
            std::fprintf(stderr, "cannot make the program folder %s\n", qPrintable(home));
            return 1;
        }
        QProcessEnvironment own = environment;
        own.insert(QStringLiteral("QUILLMARCH_HOME"), home);
        const double barePeak = peakAfter(bare, own, "memory probe: painted");
        const double programPeak = peakAfter(program, own, "memory probe: every tab open");
        if (run < 0)
            continue;
        barePeaks.push_back(barePeak);
        programPeaks.push_back(programPeak);
        std::printf("run %d: bare window %.1f MiB, program %.1f MiB, ratio %.2f\n", run + 1, barePeak, programPeak,
            programPeak / barePeak);
        std::fflush(stdout);
    }
    const double base = median(barePeaks);
    std::printf("peak memory (VmHWM), platform %s, %d runs each, alternately\n",
        qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("(default)"))), runs);
    print("bare window (baseline)", barePeaks, base);
    print("after login and every tab (goal <= 2.2)", programPeaks, base);
    return service.stop() ? 0 : 1;
}
