#include "shell/menus.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/hosts.h"
#include "platform/settings.h"
#include "platform/window_services.h"
#include "shell/retrieval_setup.h"

std::string view_log(WindowServices& boxes)
{
    const std::string folder = with_backslash(read_setting("PDFDIR"));
    const std::string copy = folder + "tessari.csv";
    const std::string log = folder + "bnslog.csv";
    if (file_exists(copy))
        delete_file(copy);
    if (!file_exists(log)) {
        boxes.messageBox("No log file found", "Tessarindle Desktop", MsgButtons::OK, MsgIcon::Critical);
        return "";
    }
    copy_file(log, copy);
    if (!file_exists(copy))
        return "";
    ExecuteLink(copy);
    return copy;
}

void explore_downloaded()
{
    // A folder that is not there, or an opener that cannot start, is said in ExecuteLink's box.
    ExecuteLink(read_setting("PDFDIR"));
}

std::string help_page_text()
{
    return std::string(
               "<HTML><BODY><h2 align=center>Loading help<br>Please wait!!</h2><script>document.location='") +
           "http://" + hosts::kProductWeb + "/help/" + "';</script></body></html>\r\n";
}

std::string write_help_page()
{
    // The page goes where the user's own files go, never into the program folder, which an
    // uninstallation clears of its own files only.
    const std::string temp = read_setting("TEMPDIR");
    CAddFolder(temp);
    const std::string page = with_backslash(temp) + "help.htm";
    // The temporary folder may be shared: the name is taken afresh, so a link planted there is removed
    // and never followed, and a page this program did not write is never opened.
    delete_file(page);
    if (!create_new_file(page))
        return page;
    if (!write_file_atomic(page, help_page_text())) {
        delete_file(page);
        return page;
    }
    ExecuteLink(page);
    return page;
}

void mail_link()
{
    ExecuteLink(std::string("mailto:") + kContactAddress);
}
