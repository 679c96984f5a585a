// The yardstick for bench_startup.sh: the least a Qt Widgets program does to put a main
// window on screen; prints "shown" once it is and quits.
#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Quorlin devices not found.")));
    window.show();
    QTimer::singleShot(0, &window, []() {
        std::printf("shown\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
