// Every route of the order driver's routing table and every national retriever the default retriever
// hands numbers to, given a number that holds a character a URL may not hold raw: what reaches the
// server carries it percent-encoded, never raw, and the number is asked for all the same.
#include <string>
#include <vector>

#include "lookup_env.h"
#include "shell/default_download.h"
#include "shell/order_driver.h"

namespace
{

struct RawCharacter {
    const char* name;
    char c;
};

const std::vector<RawCharacter>& raw_characters()
{
    static const std::vector<RawCharacter> all = {
        {"Quote", '"'}, {"Less", '<'},       {"Greater", '>'},   {"OpenBrace", '{'}, {"CloseBrace", '}'},
        {"Bar", '|'},   {"Backslash", '\\'}, {"Caret", '^'},     {"Backquote", '`'}, {"Blank", ' '},
        {"Tab", '\t'},  {"Control", '\x01'}, {"Escape", '\x1b'}, {"Delete", '\x7f'},
    };
    return all;
}

bool raw_in_url(unsigned char c)
{
    for (const RawCharacter& r : raw_characters())
        if (c == static_cast<unsigned char>(r.c))
            return true;
    return c < 0x20 || c == 0x7f;
}

struct Sample {
    std::string name;
    std::string line;
    bool depatisTicked;
};

// The routes as the code lists them: the routing table, then the default retriever's hand-overs.
std::vector<Sample> samples()
{
    std::vector<Sample> out;
    for (const RouteSample& s : routing_table())
        out.push_back({s.name, s.line, s.depatisTicked});
    for (const NationalHandover& h : national_handovers())
        out.push_back({std::string("Handover") + h.country, h.sample, false});
    return out;
}

// Each retriever the order driver calls gets the number with `c` inside it, after its country code.
Callees carrying(char c)
{
    Callees callees = real_callees();
    auto insert = [c](std::string& patR) {
        if (patR.find(c) == std::string::npos)
            patR.insert(std::min<std::size_t>(4, patR.size()), 1, c);
    };
    for (Callees::Retriever* r : {&callees.ipaustralia, &callees.uspto, &callees.sipo, &callees.epoline,
                                  &callees.inpi, &callees.mt, &callees.defaultRetriever}) {
        *r = [insert, real = *r](Form1& f, std::string& patR, std::string& RefR) {
            insert(patR);
            real(f, patR, RefR);
        };
    }
    callees.depatis = [insert, real = callees.depatis](Form1& f, std::string& patR, std::string& RefR,
                                                       int& flag) {
        insert(patR);
        real(f, patR, RefR, flag);
    };
    return callees;
}

class RawCharacterInANumber : public ::testing::TestWithParam<Sample>
{
};

TEST_P(RawCharacterInANumber, TravelsPercentEncoded)
{
    const Sample& s = GetParam();
    for (const RawCharacter& raw : raw_characters()) {
        SCOPED_TRACE(raw.name);
        LookupEnv env;
        env.form.callees = carrying(raw.c);
        env.view.depatis = s.depatisTicked;
        env.view.list = s.line + "\r\n";
        run_order(env.form);
        // A route may drop the character from the number it asks for (the US grant's path is digits),
        // but never send it raw.
        bool asked = false;
        for (const tsupport::Request& q : env.server.requests()) {
            if (q.method == "CONNECT")
                continue;
            for (unsigned char c : q.target)
                EXPECT_FALSE(raw_in_url(c)) << "raw character " << int(c) << " in " << q.target;
            asked = true;
        }
        EXPECT_TRUE(asked) << "no request asked for the number: " << env.log();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOfTheRouter, RawCharacterInANumber, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) { return info.param.name; });

} // namespace
