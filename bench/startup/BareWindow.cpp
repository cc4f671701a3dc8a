// The baseline of the start-up benchmark: a bare Qt window with one Chinese label, ended as soon
// as it has painted, as the program is when QUILLMARCH_START_PROBE is set. For the memory
// benchmark (QUILLMARCH_MEMORY_PROBE set) it says so on standard output and stays open instead.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {
class PaintProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || watched->objectName() != u"bareWindow" || m_painted)
            return false;
        m_painted = true;
        if (qEnvironmentVariableIsSet("QUILLMARCH_MEMORY_PROBE")) {
            std::printf("memory probe: painted\n");
            std::fflush(stdout);
        } else {
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return false;
    }

private:
    bool m_painted = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PaintProbe probe;
    app.installEventFilter(&probe);
    QLabel label(QStringLiteral("营销管理专家"));
    label.setObjectName(QStringLiteral("bareWindow"));
    label.resize(400, 300);
    label.show();
    return app.exec();
}
