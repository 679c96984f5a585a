// A window under SingleApplication for the single-instance test: it starts in the state
// named by its argument (normal, hidden, minimized, maximized-minimized) and prints the
// window's state each time a later start woke it. With "name" it only prints serverName().
#include <cstdio>

#include <QTimer>
#include <QWidget>

#include "app/SingleApplication.h"

int main(int argc, char** argv)
{
    SingleApplication application(argc, argv);
    const QString mode = QCoreApplication::arguments().value(1, QStringLiteral("normal"));
    if (mode == QLatin1String("name")) {
        std::printf("%s\n", qPrintable(application.serverName()));
        return 0;
    }
    if (application.sendMessage(QStringLiteral("Wake up!"), 5000))
        return 0;

    QWidget window;
    window.resize(200, 100);
    if (mode == QLatin1String("hidden")) {
        window.show();
        window.hide();
    } else if (mode == QLatin1String("minimized")) {
        window.showMinimized();
    } else if (mode == QLatin1String("maximized-minimized")) {
        window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
        window.show();
    } else {
        window.show();
    }
    application.setActivationWindow(&window, true);
    QObject::connect(&application, &SingleApplication::messageReceived, &window, [&window]() {
        // Activation reaches the window through the platform's event queue.
        QTimer::singleShot(100, &window, [&window]() {
            std::printf("activated visible=%d minimized=%d maximized=%d active=%d\n", window.isVisible() ? 1 : 0,
                        window.isMinimized() ? 1 : 0, window.isMaximized() ? 1 : 0, window.isActiveWindow() ? 1 : 0);
            std::fflush(stdout);
        });
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
