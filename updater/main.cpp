// quellix: replaces the desktop program's file with the newer one and starts it again.
#include <QApplication>
#include <QTimer>
#include <string>

#include "platform/window_services.h"
#include "upgrade_window.h"

int main(int argc, char** argv)
{
    // The whole command line is the path, blanks inside it included.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }

    remove_temporary_on_signals();
    QApplication app(argc, argv);
    UpgradeWindow window;
    set_current_window_services(&window);
    Upgrade upgrade(window);
    QTimer::singleShot(0, [&] { upgrade.Form_Load(commandLine); });
    const int rc = app.exec();
    set_current_window_services(nullptr);
    return rc;
}
