#include "shell/menus.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/hosts.h"
#include "platform/process.h"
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
    // Failures are skipped without a message.
    shell_open(read_setting("PDFDIR"));
}

std::string help_page_text()
{
    return std::string(
               "<HTML><BODY><h2 align=center>Loading help<br>Please wait!!</h2><script>document.location='") +
           "http://" + hosts::kProductWeb + "/help/" + "';</script></body></html>\r\n";
}

std::string write_help_page(const std::string& programFolder)
{
    std::string page = with_backslash(programFolder) + "help.htm";
    if (!write_file_atomic(page, help_page_text())) {
        // An installed program's folder is not the user's to write: the temporary folder takes the page.
        const std::string temp = read_setting("TEMPDIR");
        CAddFolder(temp);
        const std::string inTemp = with_backslash(temp) + "help.htm";
        // The temporary folder may be shared: the name is taken afresh, so a link planted there is
        // removed and never followed.
        delete_file(inTemp);
        if (create_new_file(inTemp) && write_file_atomic(inTemp, help_page_text()))
            page = inTemp;
    }
    if (file_exists(page))
        ExecuteLink(page);
    return page;
}

void mail_link()
{
    ExecuteLink(std::string("mailto:") + kContactAddress);
}
