// EP documents whole from the publication server, whose address the maker's lookup server names.
#include "platform/files.h"
#include "platform/hosts.h"
#include "retrieval/lookup/reply_link.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

namespace
{

constexpr std::int64_t kMinimumDocument = 850;

// The stored reply's length as the size test sees it: anything longer than 30 bytes that is no PDF
// counts as 2 bytes.
std::int64_t judged_length(const std::string& path)
{
    std::int64_t length = file_length(path);
    if (length > 30) {
        const auto bytes = read_file(path);
        if (!bytes || !rtext::starts_with(*bytes, "%PDF"))
            length = 2;
    }
    return length;
}

} // namespace

std::string pubserver_download(Form1& f, std::string& patR, const std::string& targetPath, const std::string&)
{
    if (file_exists(targetPath)) {
        f.inf(patR + " Downloaded from cache");
        return targetPath;
    }
    skeleton::proxy_account(f.Inet1);
    f.Inet1.RequestTimeout = 60;

    f.inf(patR + " Checking if patent exists");
    const auto reply = skeleton::text_request(
        f.Inet1,
        skeleton::request_url(hosts::kLookup, "/ps.asp?PN=" + skeleton::url_value(rtext::upper(patR))));
    const std::string link = lookup::reply_link(reply ? *reply : std::string());
    if (link.empty()) {
        f.inf(patR + " Patent not found");
        return "";
    }
    f.Inet1.URL = link;
    f.DoEvents(3);
    f.view.setStatus(patR + " downloading");

    const auto bytes = skeleton::byte_request(f.Inet1, lookup::proxied_request(link));
    skeleton::store_file(targetPath, bytes ? *bytes : std::string());
    if (judged_length(targetPath) < kMinimumDocument)
        delete_file(targetPath);

    if (!file_exists(targetPath)) {
        f.inf(patR + " Patent not found");
        return "";
    }
    f.inf(patR + " Patent downloaded (Publication server)");
    return targetPath;
}
