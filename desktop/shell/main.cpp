// vantor: a command-line order runs before any window exists; otherwise the main window starts.
#include <QApplication>
#include <QCoreApplication>
#include <iostream>
#include <memory>

#include "base/signalled_temporary.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/console_view.h"
#include "shell/display.h"
#include "shell/main_window.h"
#include "shell/session.h"

int main(int argc, char** argv)
{
    // Documents, bookmarks, pages, the job log and settings are written here too: past a file-size
    // limit each write fails and is reported, the earlier file kept.
    base::ignore_file_size_signal();
    const std::string c = command_line_text(argc, argv);
    if (command_line_is_help(c)) {
        std::cout << usage_text() << std::flush;
        return 0;
    }
    if (command_line_is_order(c)) {
        // The list file is read here, once: a pipe gives its numbers only to the first read.
        const CommandLineOrder order = read_command_line(c);
        if (!order.refusal.empty()) {
            std::cerr << order.refusal << std::endl;
            return 2;
        }
        // No window system: the order needs none, so it runs where no display can be had.
        QCoreApplication app(argc, argv);
        ConsoleView view;
        set_current_window_services(&view);
        Form1 f(view);
        f.callees = real_callees();
        startup_prepare(f, true);
        apply_command_line(f, order);
        return order_exit_status(f);
    }

    // Everything else shows the window: without a display that ends here, with one line.
    const std::string listFile = command_line_list_file(c);
    const std::string missing = listFile.empty() || path_exists(listFile) ? "" : native_path(listFile);
    if (!display_available(display_env())) {
        std::cerr << no_window_message("no display is set", missing) << std::endl;
        return 1;
    }
    QCoreApplication::setApplicationName(kWindowClass);
    QGuiApplication::setDesktopFileName(kDesktopEntryName);
    std::unique_ptr<QApplication> app;
    start_window_system([&] { app = std::make_unique<QApplication>(argc, argv); },
                        no_window_message("the window system did not start", missing));
    QApplication::setWindowIcon(program_icon());
    MainWindow w;
    w.form().callees = real_callees();
    w.setWindowTitle(kLoadCaption);
    w.startup();
    apply_command_line(w.form(), c);
    w.show();
    // The terminate event: whatever ends the program, no order goes on.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [&w] { w.form().jobCancelled = true; });
    w.afterShow();
    return app->exec();
}
