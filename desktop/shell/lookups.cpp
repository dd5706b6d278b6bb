#include "shell/lookups.h"

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/hosts.h"
#include "platform/inet.h"
#include "platform/settings.h"
#include "shell/form1.h"
#include "shell/order_driver.h"
#include "shell/retrieval_setup.h"

namespace
{

std::vector<std::string> split(const std::string& s, const std::string& sep)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t hit = s.find(sep, at);
        if (hit == std::string::npos)
            break;
        parts.push_back(s.substr(at, hit - at));
        at = hit + sep.size();
    }
    parts.push_back(s.substr(at));
    return parts;
}

// A failed or timed-out request gives an empty reply, and so does an error status: its page lists no
// equivalents and is no message of the service.
std::string text_request(Inet& inet, const std::string& url)
{
    inet.URL = url;
    try {
        std::string reply = inet.OpenURL(url);
        const int status = inet.ResponseCode();
        return status >= 200 && status <= 299 ? reply : std::string();
    } catch (const TransferError&) {
        return "";
    }
}

} // namespace

EquivalentsReply parse_equivalents_reply(const std::string& reply)
{
    EquivalentsReply r;
    if (reply.find("@@") == std::string::npos)
        return r;
    r.records = true;
    for (const std::string& piece : split(reply, "<br>")) {
        if (piece.find("@@") == std::string::npos)
            continue;
        const std::vector<std::string> fields = split(piece + "@@@@@", "@@");
        r.lines.push_back(fields[1] + "\t" + fields[0]);
    }
    return r;
}

std::string equivalents_url(const std::string& pn)
{
    return std::string("http://") + hosts::kEquivalents +
           "/desktop_ts/ti.asp?pn=" + query_value(trim_blanks(pn));
}

EquivalentsLookup equivalents_lookup(Form1& f, const std::string& pn, WindowServices& boxes,
                                     const std::function<void()>& asking, const bool* abandoned)
{
    EquivalentsLookup out;
    if (trim_blanks(pn).empty()) {
        boxes.messageBox("Please enter a patent number", kLookupBoxTitle, MsgButtons::OK, MsgIcon::None);
        return out;
    }
    if (f.Inet1.Busy())
        return out;
    out.asked = true;
    if (asking)
        asking();
    f.Inet1.Protocol = Inet::icHTTP;
    f.Inet1.RequestTimeout = 300;
    apply_access_type(f.Inet1);
    const std::string reply = text_request(f.Inet1, equivalents_url(pn));
    out.reply = parse_equivalents_reply(reply);
    if (!out.reply.records && !(abandoned && *abandoned))
        boxes.messageBox(reply.empty() ? "Error connecting to the server" : reply, kLookupBoxTitle,
                         MsgButtons::OK, MsgIcon::None);
    return out;
}

std::string equivalents_number(const std::string& line)
{
    return line.substr(0, line.find('\t'));
}

std::string equivalents_paste(const std::string& text1, const std::vector<std::string>& tickedLines)
{
    std::string collected;
    for (const std::string& line : tickedLines)
        collected += equivalents_number(line) + "\r\n";
    if (text1.empty())
        return collected;
    std::string list = text1;
    for (char c : {'\n', '\r', '\n', '\r'})
        if (!list.empty() && list.back() == c)
            list.pop_back();
    return list + "\r\n" + collected;
}

std::string family_number(const std::string& text3)
{
    std::string n;
    // A TAB is a blank here: a number pasted from two cells of a spreadsheet is one number.
    for (char c : drop_invisible_blanks(text3)) {
        if (c == ' ' || c == '\t' || c == ',' || c == '-' || c == '/' || c == '\\')
            continue;
        n += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (n.rfind("WO", 0) == 0)
        n = normalise_order_line(n);
    return n;
}

bool family_search_start(Form1& f, const std::string& text3, const std::string& text2)
{
    const std::string number = family_number(text3);
    Inet& inet = f.Inet3;
    // A search still waiting for its page is not started again.
    if (!f.familyPage.empty())
        return false;
    inet.Protocol = Inet::icHTTP;
    inet.RequestTimeout = 300;
    apply_access_type(inet);
    const std::string tempFolder = read_setting("TEMPDIR");
    const std::string pdfFolder = read_setting("PDFDIR");
    CAddFolder(tempFolder);
    CAddFolder(pdfFolder);
    if (number.empty())
        return false;
    // A page that cannot be saved is said as an order says it, and not asked for.
    if (!f.checkOrderFolders(text2))
        return false;

    std::string folder = pdfFolder;
    const std::string reference = trim_blanks(text2);
    if (!reference.empty()) {
        const std::string base = with_backslash(pdfFolder);
        const std::string name = reference_folder_in(base, reference);
        AddNewFolder(base, name);
        folder = base + name + "\\";
    }
    folder = with_backslash(folder);
    f.familyPage = folder + number + ".htm";

    // The reply is waited for beside the window's work, so that an order neither waits for it nor
    // runs inside its wait.
    inet.URL =
        std::string("http://") + hosts::kFamily + "/Desktop_TS/famlegalmulti.asp?PN=" + query_value(number);
    inet.Execute(inet.URL);
    return true;
}

bool family_search_end(Form1& f, std::string* pageFile)
{
    if (f.familyPage.empty())
        return true;
    if (f.Inet3.StillExecuting())
        return false;
    std::string target = f.familyPage;
    f.familyPage.clear();
    // A failed or timed-out request gives an empty reply; a reply without a success status is no page.
    const int status = f.Inet3.ResponseCode();
    std::string page = status >= 200 && status < 300 ? f.Inet3.GetChunk(Inet::kMaxReplyBytes) : "";
    if (page.empty()) {
        // A page saved earlier stays: the offline page goes to the temporary folder and opens from there.
        page = kOfflinePage;
        target = with_backslash(read_setting("TEMPDIR")) + target.substr(target.rfind('\\') + 1);
    }
    // A page replaces the saved one through a temporary file and a rename, never by rewriting it.
    write_file_atomic(target, page + "\r\n");
    if (file_exists(target))
        ExecuteLink(target);
    if (pageFile)
        *pageFile = target;
    return true;
}

std::string family_search(Form1& f, const std::string& text3, const std::string& text2)
{
    if (!family_search_start(f, text3, text2))
        return "";
    std::string pageFile;
    while (!family_search_end(f, &pageFile))
        f.DoEvents(1);
    return pageFile;
}
