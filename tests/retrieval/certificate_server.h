#pragma once
// A US document's certificate of correction on the fake USPTO servers: the full-text hit, the viewer
// page and the page images after the caller's last page.
#include <string>

#include "fake_server.h"
#include "fixtures.h"
#include "retrieval/national/hosts.h"

struct CertificateServer {
    tsupport::FakeServer& server;

    static std::string fullTextHit()
    {
        return std::string("<html><a href=http://") + hosts::kUsptoGrantImages2 +
               "/.piw?Docid=04500000&homeurl=x&PageNum=&IDKey=NONE>Images</a></html>";
    }
    static std::string viewerPage(int pages)
    {
        return "<html><input name=docid value=\"DOC42\"><input name=IDKey value=\"KEY7\">"
               "<embed src=x NumPages=" +
               std::to_string(pages) + "-1></html>";
    }
    static std::string pageTarget(int p)
    {
        return "/.DImg?Docid=DOC42&PageNum=" + std::to_string(p) + "&IDKey=KEY7&ImgFormat=tif";
    }
    // Serves a document of `pages` pages whose pages from..pages are TIFF images; odd pages landscape.
    bool serve(int pages, int from)
    {
        server.route(hosts::kUsptoFullText, "/netacgi/nph-Parser", tsupport::Reply::text(fullTextHit()));
        server.route(hosts::kUsptoGrantImages2, "/.piw", tsupport::Reply::text(viewerPage(pages)));
        for (int p = from; p <= pages; ++p) {
            const std::string& image = page_image(p % 2 == 1);
            if (image.empty())
                return false;
            server.route(hosts::kUsptoGrantImages2, pageTarget(p), tsupport::Reply::bytes(image));
        }
        return true;
    }

    // The two page images, made once per test program (ImageMagick is slow to start).
    static const std::string& page_image(bool landscape)
    {
        static tsupport::TempDir dir;
        static std::string images[2];
        std::string& image = images[landscape ? 1 : 0];
        if (image.empty()) {
            tsupport::TiffOptions o;
            o.width = landscape ? 800 : 600;
            o.height = landscape ? 600 : 800;
            o.text = "CERT";
            const std::string tif = dir.file(landscape ? "landscape.tif" : "portrait.tif");
            if (tsupport::make_g4_tiff(tif, o))
                image = tsupport::read_file(tif);
        }
        return image;
    }
};

// "Page    n size: w x h pts" of pdfinfo for every page, as "w x h".
inline std::vector<std::string> page_sizes(const std::string& pdf)
{
    std::vector<std::string> out;
    const tsupport::CommandResult r = tsupport::run_command({"pdfinfo", "-f", "1", "-l", "9999", pdf});
    std::size_t begin = 0;
    while (begin < r.out.size()) {
        std::size_t end = r.out.find('\n', begin);
        if (end == std::string::npos)
            end = r.out.size();
        const std::string line = r.out.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t at = line.find(" size:");
        if (line.rfind("Page ", 0) != 0 || at == std::string::npos)
            continue;
        std::string size = line.substr(at + 6, line.find(" pts") - at - 6);
        size.erase(0, size.find_first_not_of(' '));
        out.push_back(size);
    }
    return out;
}
