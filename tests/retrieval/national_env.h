#pragma once
// What the national retrievers' tests share: the job-log records read back, a folder made ready, and
// the default retriever's callees filled with recording stand-ins for a hand-over.
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "retrieval_env.h"

struct LogRecord {
    std::string patent, ref, result;
};

// The records of "bnslog.csv" after its header line.
inline std::vector<LogRecord> log_records(const std::string& csv)
{
    std::vector<LogRecord> out;
    std::size_t lineStart = 0;
    bool header = true;
    while (lineStart < csv.size()) {
        std::size_t end = csv.find('\n', lineStart);
        if (end == std::string::npos)
            end = csv.size();
        std::string line = csv.substr(lineStart, end - lineStart);
        lineStart = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::size_t at = 0;
        while ((at = line.find('"', at)) != std::string::npos) {
            const std::size_t close = line.find('"', at + 1);
            if (close == std::string::npos)
                break;
            fields.push_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
        }
        if (fields.size() == 4)
            out.push_back({fields[1], fields[2], fields[3]});
    }
    return out;
}

// A real one-page PDF of `size` bytes that carries `text` at byte `at`, inside the comment after its
// header (from byte 10 to about `size` - 340), so the library still reads it.
inline std::string pdf_with_text_at(std::size_t size, std::size_t at, const std::string& text)
{
    std::string pdf = tsupport::sized_pdf(size);
    pdf.replace(at, text.size(), text);
    return pdf;
}

inline void make_dir(const std::string& path)
{
    ASSERT_EQ(tsupport::run_command({"mkdir", "-p", path}).exitStatus, 0);
}

// Recording stand-ins for the default retriever's callees; the page count is the real one.
struct HandoverCallees {
    std::vector<std::string> calls;

    Callees make()
    {
        Callees c;
        auto retriever = [this](const std::string& name) {
            return [this, name](Form1&, std::string& patR, std::string& RefR) {
                calls.push_back(name + " " + patR + "|" + RefR);
            };
        };
        auto route = [this](const std::string& name) {
            return [this, name](Form1&, std::string& patR, const std::string&, const std::string&) {
                calls.push_back(name + " " + patR);
                return std::string();
            };
        };
        c.cipo = retriever("cipo");
        c.uspto = retriever("uspto");
        c.ipaustralia = retriever("ipaustralia");
        c.epoline = retriever("epoline");
        c.inpi = retriever("inpi");
        c.oepm = retriever("oepm");
        c.rupto = retriever("rupto");
        c.wipo = retriever("wipo");
        c.jpo = retriever("jpo");
        c.sipo = retriever("sipo");
        c.kipris = retriever("kipris");
        c.mt = retriever("mt");
        c.depatis = [this](Form1&, std::string& patR, std::string& RefR, int& flag) {
            calls.push_back("depatis " + patR + "|" + RefR + "|" + std::to_string(flag));
        };
        c.bns = route("bns");
        c.pubserver = route("pubserver");
        c.frbdoc = route("frbdoc");
        c.newespacenet = route("newespacenet");
        c.pdfnumpages = [](const std::string& pdf) { return pdfnumpages(pdf); };
        return c;
    }

    std::size_t count(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const std::string& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

// A retriever run on its own: ready folders, no front pages, and stand-ins for whatever it hands over.
template <class Env> struct HandoverFixture {
    Env env;
    HandoverCallees stand_ins;
    std::string reference;
    HandoverFixture()
    {
        env.form.callees = stand_ins.make();
        env.view.check1 = false;
        make_dir(env.pdfDir());
        make_dir(env.tempDir());
    }
    std::string retrieve(void (*retriever)(Form1&, std::string&, std::string&), std::string number)
    {
        retriever(env.form, number, reference);
        return "";
    }
};
