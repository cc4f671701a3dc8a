// The baseline of the start-up benchmark: a bare Qt window with one Chinese label, ended as soon
// as it is shown, as the program is when QUILLMARCH_START_PROBE is set.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("营销管理专家"));
    label.resize(400, 300);
    label.show();
    QTimer::singleShot(0, [] { std::_Exit(0); });
    return app.exec();
}
