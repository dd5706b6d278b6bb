// bench_pages [pages] [delay seconds] [rounds]: fetches a document of one-page PDFs from the loopback
// fake server, each reply held for a fixed delay, with the parallel page engine (merge included) and with
// `curl --parallel --parallel-max 10` on the same URLs (with --parallel-immediate: over a proxy curl would
// otherwise wait for each connection to learn whether it can multiplex), and prints the times and their
// ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_form1_view.h"
#include "fake_server.h"
#include "fixtures.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "retrieval/national/hosts.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const double delay = argc > 2 ? std::atof(argv[2]) : 0.1;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (!tsupport::have_program("curl")) {
        std::fprintf(stderr, "bench_pages: curl is not installed\n");
        return 1;
    }

    tsupport::TestHome home;
    tsupport::FakeServer server;
    const std::string host = hosts::kLookup;
    const std::string prefix = "/bns.asp?ID=BENCH&PG=";
    for (int p = 1; p <= pages; ++p)
        server.routePrefix(
            host, prefix + std::to_string(p) + "&",
            tsupport::Reply::pdf(tsupport::text_pdf("Page " + std::to_string(p))).after(delay));

    reg_create_key(kSettingsKey);
    FakeForm1View view;
    Form1 form(view);
    form.Inet1.AccessType = Inet::icNamedProxy;
    form.Inet1.Proxy = server.proxy();
    form.Inet1.RequestTimeout = 60;
    tsupport::run_command(
        {"mkdir", "-p", home.home() + "/temp", home.home() + "/pdf", home.home() + "/curl"});

    // The same URLs for curl, with a fixed clock text.
    const std::string config = home.home() + "/curl.conf";
    std::string lines;
    for (int p = 1; p <= pages; ++p)
        lines += "url = \"http://" + host + prefix + std::to_string(p) + "&PROXY=1.5\"\noutput = \"" +
                 home.home() + "/curl/" + std::to_string(p) + ".pdf\"\n";
    tsupport::write_file(config, lines);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        const std::string target = "c:\\pdf\\BENCH" + std::to_string(r) + ".pdf";
        auto start = std::chrono::steady_clock::now();
        pp_download(form, pages, "http://" + host + prefix, 10, "c:\\temp\\bench" + std::to_string(r) + "_",
                    target, "BENCH");
        ours.push_back(seconds_since(start));
        const int got = tsupport::pdf_page_count(home.home() + "/pdf/BENCH" + std::to_string(r) + ".pdf");
        if (got != pages) {
            std::fprintf(stderr, "bench_pages: the engine's document has %d pages, not %d\n", got, pages);
            return 1;
        }

        start = std::chrono::steady_clock::now();
        const tsupport::CommandResult c =
            tsupport::run_command({"curl", "--silent", "--fail", "--parallel", "--parallel-max", "10",
                                   "--parallel-immediate", "--proxy", server.proxy(), "-K", config});
        theirs.push_back(seconds_since(start));
        if (c.exitStatus != 0) {
            std::fprintf(stderr, "bench_pages: curl failed (%d): %s\n", c.exitStatus, c.err.c_str());
            return 1;
        }
    }

    const double a = median(ours), b = median(theirs);
    std::printf("pages %d, delay %.3f s per reply, %d rounds (medians)\n", pages, delay, rounds);
    std::printf("page engine (with merge)          %8.3f s\n", a);
    std::printf("curl --parallel --parallel-max 10 %8.3f s\n", b);
    std::printf("ratio engine / curl               %8.3f\n", a / b);
    return 0;
}
