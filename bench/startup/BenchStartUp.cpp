// Start to the login window against a bare Qt window with one Chinese label: both programs are
// launched alternately, each ending as soon as its window has painted. Runs on the platform of its own
// environment (QT_QPA_PLATFORM offscreen, or xcb under xvfb-run). Prints min/median/max and the
// ratio of the medians.  Usage: BenchStartUp [runs]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double launch(const QString& program, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s did not end by itself: %s\n", qPrintable(program), process.readAllStandardOutput().constData());
        std::exit(1);
    }
    return clock.nsecsElapsed() / 1e6;
}

void print(const char* what, std::vector<double> values, double base)
{
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    std::printf("%-28s min %7.1f  median %7.1f  max %7.1f ms  ratio %.2f\n", what, values.front(), median, values.back(),
        median / base);
}

bool copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + u'/' + name, to + u'/' + name))
            return false;
        QFile::setPermissions(to + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    QTemporaryDir home;
    if (!copyFolder(QStringLiteral(QM_BIN_DIR "/bakdb"), home.path() + QStringLiteral("/bakdb")))
        qFatal("cannot copy the template database");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMARCH_HOME"), home.path());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/share"));
    environment.insert(QStringLiteral("QUILLMARCH_START_PROBE"), QStringLiteral("1"));
    const QString program = QStringLiteral(QM_BIN_DIR "/quillmarch");
    const QString bare = QStringLiteral(QM_BIN_DIR "/BenchBareWindow");
    // The first start writes the desktop launcher; both warm the file cache.
    launch(program, environment);
    launch(bare, environment);
    std::vector<double> programTimes, bareTimes;
    for (int run = 0; run < runs; ++run) {
        bareTimes.push_back(launch(bare, environment));
        programTimes.push_back(launch(program, environment));
    }
    std::vector<double> sorted = bareTimes;
    std::sort(sorted.begin(), sorted.end());
    const double base = sorted[sorted.size() / 2];
    std::printf("start to the first window, platform %s, %d runs each, alternately\n",
        qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("(default)"))), runs);
    print("bare window (baseline)", bareTimes, base);
    print("login window (goal <= 1.5)", programTimes, base);
    return 0;
}
