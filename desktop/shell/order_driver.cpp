#include "shell/order_driver.h"

#include <cctype>

#include "base/text.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "retrieval/national/document_check.h"
#include "shell/assembly_link.h"
#include "shell/default_download.h"
#include "shell/form1.h"
#include "shell/joblog.h"
#include "shell/number_cells.h"
#include "shell/retrieval_setup.h"

namespace
{

bool begins(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}
bool ends(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string wo_rule(std::string line)
{
    line = base::replace_all(line, "WO20", "WO");
    if (line.find('A') != std::string::npos)
        return line;
    std::string s = line.size() > 4 ? line.substr(4) : std::string();
    for (int i = 0; i < 5 && s.size() > 5 && s[0] == '0'; ++i)
        s.erase(0, 1);
    for (int i = 0; i < 6 && s.size() < 5; ++i)
        s.insert(0, "0");
    const char third = line.size() > 2 ? line[2] : '0';
    const bool lowDecade = !(third >= '7' && third <= '9');
    if (lowDecade && s.size() == 5) {
        if (begins(line, "WO00") || begins(line, "WO01")) {
        } else if (begins(line, "WO02")) {
            bool whole = !s.empty();
            for (char c : s)
                whole = whole && std::isdigit(static_cast<unsigned char>(c));
            if (!whole || std::stol(s) >= 51231)
                s.insert(0, "0");
        } else {
            s.insert(0, "0");
        }
    }
    return line.substr(0, 4) + s;
}

// The names a document of a routed line may lie under: as its retriever left the number ("FP_" taken
// off), then as the routing table handed it.
std::vector<std::string> document_names(const std::string& handed, std::string left)
{
    if (begins(left, "FP_"))
        left.erase(0, 3);
    std::vector<std::string> names;
    if (!left.empty() && left != handed)
        names.push_back(left);
    names.push_back(handed);
    return names;
}

bool says_missing(const std::string& result)
{
    return upper_ascii(result).find("NOT FOUND") != std::string::npos;
}

// The record a number's retrieval left: none when `logged` is false.
struct NumberRecord {
    bool logged = false;
    std::string result;
};

void front_page_pass(Form1& f, const std::vector<std::string>& lines, const std::vector<std::string>& leftAs,
                     const std::vector<NumberRecord>& records)
{
    reportText.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (f.jobCancelled)
            break;
        const std::string line = clean_order_line(lines[i]);
        if (line.size() <= 2)
            continue;
        std::string n = line;
        if (line[0] >= '1' && line[0] <= '8')
            n = "US" + line;
        else if (begins(line, "*U") || begins(line, "#"))
            n = line.substr(1);
        // A number whose record says it failed brought no file: what stands under its name is the user's
        // from before, and stands for the document only when it is whole.
        const bool failed = records[i].logged && !says_document_came(records[i].result);
        auto stands = [failed](const std::string& path) {
            return failed ? skeleton::is_document(path) : file_exists(path);
        };
        const std::vector<std::string> names = document_names(n, leftAs[i]);
        std::string found;
        bool unwritten = false;
        for (const std::string& name : names)
            if (found.empty() && stands(jobFolder + "FP_" + name + ".pdf"))
                found = name;
        if (found.empty()) {
            for (const std::string& name : names) {
                if (found.empty() && stands(jobFolder + name + ".pdf")) {
                    const std::string source = jobFolder + name + ".pdf",
                                      copy = jobFolder + "FP_" + name + ".pdf";
                    const skeleton::WriteWatch watch;
                    const bool made =
                        f.callees.pdf2fp ? f.callees.pdf2fp(source, copy) : shell_pdf2fp(source, copy);
                    unwritten = !made && watch.failed();
                    found = name;
                }
            }
        }
        // The copy is not tested otherwise: without the library none is made and the line still says
        // "Front page". One that could not be written (a full disk) is said as the job log says it, on a
        // line that opens the whole document. A number without a document is "NOT FOUND" only when no
        // record of it says another failure.
        if (found.empty())
            reportText += n + "  \t" +
                          (failed && !says_missing(records[i].result) ? records[i].result : "NOT FOUND") +
                          "\r\n";
        else if (unwritten)
            reportText += found + "  \t" + skeleton::write_failure(found) + "\r\n";
        else
            reportText += "FP_" + found + "  \tFront page\r\n";
    }
}

// A number ended with a document when its record says that one came and the file the record names is in
// the output folder of its retrieval.
bool ended_with_document(const Form1& f)
{
    if (!f.logged)
        return false;
    if (!says_document_came(f.loggedResult))
        return false;
    const std::string folder = with_backslash(f.outFolder.empty() ? read_setting("PDFDIR") : f.outFolder);
    return file_exists(folder + f.loggedNumber + ".pdf") || file_exists(folder + f.loggedNumber + ".htm");
}

template <class Fn, class... Args> void call(const Fn& fn, Args&&... args)
{
    if (fn)
        fn(std::forward<Args>(args)...);
}

} // namespace

namespace
{

// The length of the UTF-8 blank or zero-width character at `at` (0 for none): the no-break and typeset
// blanks, the soft hyphen, the line and paragraph separators, the zero-width ones and the byte-order
// mark that copies from word processors and web pages carry between and inside numbers.
std::size_t invisible_at(const std::string& s, std::size_t at)
{
    auto byte = [&s](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned a = byte(at), b = byte(at + 1), c = byte(at + 2);
    if (a == 0xC2 && (b == 0xA0 || b == 0xAD)) // U+00A0, U+00AD
        return 2;
    if (a == 0xE1 && b == 0x9A && c == 0x80) // U+1680
        return 3;
    // U+2000 to U+200D, U+2028, U+2029, U+202F
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8D) || c == 0xA8 || c == 0xA9 || c == 0xAF))
        return 3;
    if (a == 0xE2 && b == 0x81 && (c == 0x9F || c == 0xA0)) // U+205F, U+2060
        return 3;
    if ((a == 0xE3 && b == 0x80 && c == 0x80) || (a == 0xEF && b == 0xBB && c == 0xBF)) // U+3000, U+FEFF
        return 3;
    return 0;
}

} // namespace

std::string drop_invisible_blanks(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = invisible_at(text, i)) {
            i += n;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string clean_order_line(const std::string& line)
{
    std::string out;
    for (char c : trim_blanks(drop_invisible_blanks(line)))
        if (c != ' ' && c != ',' && c != '-' && c != '/' && c != '\\')
            out += c;
    return out;
}

std::vector<std::string> split_order_list(const std::string& text)
{
    std::string t;
    for (char c : upper_ascii(trim_blanks(text)))
        if (c != '\n')
            t += c;
    t = join_country_cells(t, '\t', clean_order_line);
    std::vector<std::string> lines;
    if (t.empty())
        return lines;
    std::size_t start = 0;
    while (true) {
        // A TAB parts two numbers as a line break does (a row copied from a spreadsheet).
        const std::size_t at = t.find_first_of("\r\t", start);
        lines.push_back(t.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return lines;
}

std::string normalise_order_line(const std::string& cleaned)
{
    std::string line = cleaned;
    if (begins(line, "EP")) {
        if (ends(line, "A"))
            line.pop_back();
        if (ends(line, "A1"))
            line.resize(line.size() - 2);
        if (ends(line, "A2"))
            line.resize(line.size() - 2);
    }
    if (begins(line, "WO"))
        line = wo_rule(line);
    return line;
}

std::string normalise_order_list(const std::string& text)
{
    std::string out;
    for (const std::string& line : split_order_list(text))
        out += normalise_order_line(clean_order_line(line)) + "\r\n";
    return out;
}

Routing route_order_line(const std::string& line, bool depatisTicked)
{
    if (line.size() <= 2)
        return {Route::None, line};
    if (begins(line, "AUA"))
        return {Route::IpAustralia, line};
    if (line[0] >= '1' && line[0] <= '8')
        return {Route::Uspto, "US" + line};
    if (begins(line, "*U"))
        return {Route::Uspto, line.substr(1)};
    if (begins(line, "USA"))
        return {Route::Uspto, line};
    if (begins(line, "CN"))
        return {Route::Sipo, line};
    if (begins(line, "FW") || begins(line, "PW"))
        return {Route::Epoline, line};
    if (begins(line, "FR"))
        return {Route::Inpi, line};
    if (begins(line, "MT"))
        return {Route::Mt, line};
    if (begins(line, "JP") && ends(line, "MT"))
        return {Route::Mt, line};
    if (begins(line, "#"))
        return {Route::DepatisHash, line.substr(1)};
    if (depatisTicked)
        return {Route::DepatisBox, line};
    return {Route::Default, line};
}

const std::vector<RouteSample>& routing_table()
{
    static const std::vector<RouteSample> table = {
        {Route::IpAustralia, "IpAustralia", "AUA2005123456", false},
        {Route::Uspto, "Uspto", "4500000", false},
        {Route::Uspto, "UsptoStar", "*US4500000", false},
        {Route::Uspto, "UsptoApplication", "USA20010000044", false},
        {Route::Sipo, "Sipo", "CN1234567A", false},
        {Route::Epoline, "Epoline", "FWEP05123456", false},
        {Route::Epoline, "EpolinePublication", "PWEP1234567", false},
        {Route::Inpi, "Inpi", "FR2912345", false},
        {Route::Inpi, "InpiB", "FR2900000B", false},
        {Route::Mt, "Mt", "JP2001123456MT", false},
        {Route::Mt, "MtInFront", "MTJP2001123456", false},
        {Route::DepatisHash, "DepatisHash", "#DE1234567", false},
        {Route::DepatisBox, "DepatisBox", "DE1234567", true},
        {Route::Default, "Default", "DE1234567", false},
        {Route::Default, "DefaultEp", "EP1234567", false},
        {Route::Default, "DefaultEpB1", "EP1234567B1", false},
        {Route::Default, "DefaultWo", "WO05012345A1", false},
        {Route::Default, "DefaultJp", "JP2001123456A", false},
        {Route::Default, "DefaultUs", "US4500000", false},
    };
    return table;
}

void run_order(Form1& f)
{
    // Handlers run while a request waits: an order never starts inside another or beside a lookup.
    if (f.orderRunning || f.Inet1.Busy())
        return;
    f.orderRunning = true;
    Form1View& v = f.view;
    // Documents that could not be stored would all be logged as not found: no order runs then.
    if (!f.checkOrderFolders(v.text2())) {
        f.orderRunning = false;
        return;
    }
    reportText.clear();
    jobFolder.clear();
    f.jobCancelled = false;
    v.setCancelVisible(true);
    f.outFolder.clear();
    for (const char* name : {"Command1", "mmenu", "meed", "mhelp", "tmen", "fmam", "importw"})
        v.setControlEnabled(name, false);

    v.setText1(normalise_order_list(v.text1()));

    const std::vector<std::string> lines = split_order_list(v.text1());
    const std::string reference = trim_blanks(v.text2());
    std::vector<std::string> leftAs(lines.size());
    std::vector<NumberRecord> records(lines.size());
    f.orderNumbers = 0;
    f.orderDocuments = 0;
    for (const std::string& line : lines)
        f.orderNumbers += clean_order_line(line).size() > 2;
    int started = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (f.jobCancelled)
            break;
        const std::string line = clean_order_line(lines[i]);
        Routing r = route_order_line(line, v.depatisTicked());
        if (r.route == Route::None)
            continue;
        const std::string progress =
            "[" + std::to_string(++started) + "/" + std::to_string(f.orderNumbers) + "] " + r.number;
        v.orderProgress(progress);
        f.logged = false;
        f.loggedNumber.clear();
        f.loggedResult.clear();
        std::string& patR = r.number;
        // Each retriever gets the reference as typed: the job log cleans its caller's copy in place.
        std::string RefR = reference;
        const Callees& c = f.callees;
        // What a retriever noted of a miss is for its own number only, and so is a failed write.
        f.routeResult.clear();
        f.writeFailuresBefore = write_failures();
        forget_told_write_failures();
        // A proxy that cannot be reached costs the number one wait, not one for each of its requests.
        const Inet::ProxyWatch proxyWatch;
        int flag = 0;
        switch (r.route) {
        case Route::IpAustralia:
            call(c.ipaustralia, f, patR, RefR);
            break;
        case Route::Uspto:
            call(c.uspto, f, patR, RefR);
            break;
        case Route::Sipo:
            call(c.sipo, f, patR, RefR);
            break;
        case Route::Epoline:
            call(c.epoline, f, patR, RefR);
            break;
        case Route::Inpi:
            call(c.inpi, f, patR, RefR);
            break;
        case Route::Mt:
            call(c.mt, f, patR, RefR);
            break;
        case Route::DepatisHash:
            flag = 0;
            f.routeResult.clear();
            call(c.depatis, f, patR, RefR, flag);
            // Depatisnet's word that it lacks the number is not recorded; any other miss is, with why.
            if (!f.routeResult.empty() && !f.jobCancelled) {
                std::string why = f.routeResult;
                f.writelog(patR, RefR, why);
            }
            break;
        case Route::DepatisBox:
            flag = -1;
            call(c.depatis, f, patR, RefR, flag);
            break;
        case Route::Default:
            if (c.defaultRetriever)
                c.defaultRetriever(f, patR, RefR);
            else
                default_download(f, patR, RefR);
            break;
        case Route::None:
            break;
        }
        f.routeResult.clear();
        leftAs[i] = patR;
        records[i] = {f.logged, f.loggedResult};
        if (f.jobCancelled)
            break;
        const bool came = ended_with_document(f);
        f.orderDocuments += came;
        v.orderProgress(progress + " " + (f.logged ? f.loggedResult : std::string("(no job-log record)")));
    }
    if (!f.jobCancelled)
        v.orderProgress(std::to_string(f.orderNumbers) + (f.orderNumbers == 1 ? " number: " : " numbers: ") +
                        std::to_string(f.orderDocuments) + " with a document, " +
                        std::to_string(f.orderNumbers - f.orderDocuments) + " without");

    if (f.outFolder.empty())
        f.outFolder = read_setting("PDFDIR");
    f.outFolder = with_backslash(f.outFolder);
    jobFolder = f.outFolder;

    if (!f.jobCancelled) {
        if (v.fpTicked())
            front_page_pass(f, lines, leftAs, records);
        v.showReport();
    }
    for (const char* name : {"mmenu", "meed", "mhelp", "tmen", "fmam", "Command1", "importw"})
        v.setControlEnabled(name, true);
    v.setCancelVisible(false);
    f.orderRunning = false;
}
