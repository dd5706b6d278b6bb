// vantor: a command-line order runs before any window exists; otherwise the main window starts.
#include <QApplication>

#include "shell/console_view.h"
#include "shell/main_window.h"
#include "shell/session.h"

int main(int argc, char** argv)
{
    const std::string c = command_line_text(argc, argv);
    if (command_line_is_order(c)) {
        ConsoleView view;
        set_current_window_services(&view);
        Form1 f(view);
        f.callees = real_callees();
        startup_prepare(f);
        apply_command_line(f, c);
        // The order's files could not all be stored: its messages went to standard error.
        return f.storageFailed ? 1 : 0;
    }

    QApplication app(argc, argv);
    MainWindow w;
    w.form().callees = real_callees();
    w.setWindowTitle(kLoadCaption);
    w.startup();
    apply_command_line(w.form(), c);
    w.show();
    // The terminate event: whatever ends the program, no order goes on.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&w] { w.form().jobCancelled = true; });
    w.afterShow();
    return app.exec();
}
