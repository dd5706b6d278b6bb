// The page-count text of the job log, read from the file itself without the library.
#include <QLocale>
#include <QString>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "assembly/assembly.h"
#include "assembly/internal.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace assembly_detail
{

std::size_t count_occurrences(const std::string& hay, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        ++n;
    return n;
}

std::size_t count_page_dicts(const std::string& bytes)
{
    const std::size_t cr = count_occurrences(bytes, std::string("/Type /Page\r"));
    return cr > 0 ? cr : count_occurrences(bytes, std::string("/Type /Page\n"));
}

} // namespace assembly_detail

namespace
{

constexpr long long kSizeLimit = 10000000;

// The user's number format, read from the environment as the C library would, so that the process
// locale (which Qt may have set) is never touched.
QLocale user_number_locale()
{
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            const std::string s(v);
            if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0)
                return QLocale::c();
            return QLocale(QString::fromStdString(s));
        }
    }
    return QLocale::c();
}

} // namespace

std::string pdfnumpages(const std::string& F_pdf_File)
{
    long long size = 0;
    std::size_t pages = 0;
    std::ifstream in;
    if (file_exists(F_pdf_File))
        in.open(native_path(F_pdf_File), std::ios::binary);
    if (in.is_open()) {
        in.seekg(0, std::ios::end);
        const auto end = in.tellg();
        size = end > 0 ? static_cast<long long>(end) : 0;
        if (size < kSizeLimit) {
            in.seekg(0, std::ios::beg);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            pages = assembly_detail::count_page_dicts(bytes);
        }
    }
    if (pages > 0 && size < kSizeLimit)
        return std::to_string(pages) + " Pages";
    const QString mb = user_number_locale().toString(static_cast<double>(size) / 1000000.0, 'f', 2);
    return mb.toStdString() + " MB";
}
