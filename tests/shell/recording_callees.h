#pragma once
// Recording stand-ins for every entry of the callees table. Each call is recorded as
// "name patR|RefR" (depatis adds "|flag", routes "|target"); a test can give any entry an action.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/callees.h"
#include "shell/form1.h"

struct RecordingCallees {
    std::vector<std::string> calls;
    // Optional action per name, run after the record: may write files, change the number, set flags.
    std::map<std::string, std::function<void(Form1&, std::string& patR)>> actions;
    // Routes: the returned text per name (default ""), computed after the action ran.
    std::map<std::string, std::function<std::string(const std::string& target)>> routeResults;

    // Runs when the front-page copy is asked for (source, copy).
    std::function<void(const std::string&, const std::string&)> onPdf2fp;

    Callees make(bool withDefault = true)
    {
        Callees c;
        auto retriever = [this](const std::string& name) {
            return [this, name](Form1& f, std::string& patR, std::string& RefR) {
                calls.push_back(name + " " + patR + "|" + RefR);
                if (actions.count(name))
                    actions[name](f, patR);
            };
        };
        auto route = [this](const std::string& name) {
            return [this, name](Form1& f, std::string& patR, const std::string& target,
                                const std::string& prefix) {
                calls.push_back(name + " " + patR + "|" + target + (prefix.empty() ? "|no prefix" : ""));
                if (actions.count(name))
                    actions[name](f, patR);
                return routeResults.count(name) ? routeResults[name](target) : std::string();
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
        c.depatis = [this](Form1& f, std::string& patR, std::string& RefR, int& flag) {
            calls.push_back("depatis " + patR + "|" + RefR + "|" + std::to_string(flag));
            if (actions.count("depatis"))
                actions["depatis"](f, patR);
        };
        c.bns = route("bns");
        c.pubserver = route("pubserver");
        c.frbdoc = route("frbdoc");
        c.newespacenet = route("newespacenet");
        if (withDefault)
            c.defaultRetriever = retriever("default");
        c.pdf2fp = [this](const std::string& src, const std::string& fp) {
            calls.push_back("pdf2fp " + src + "|" + fp);
            if (onPdf2fp)
                onPdf2fp(src, fp);
            return true;
        };
        c.pdfnumpages = [](const std::string&) { return std::string("3 Pages"); };
        return c;
    }
};
