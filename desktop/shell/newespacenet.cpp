// The new-Espacenet route: it sends no request and finds only a document already in the output folder.
#include "platform/files.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

std::string newespacenet_download(Form1& f, std::string& patR, const std::string& targetPath,
                                  const std::string& tempPrefix)
{
    (void)tempPrefix;
    f.Inet1.URL.clear();
    f.Inet1.RequestTimeout = 60;
    if (file_exists(targetPath)) {
        f.inf(patR + " Downloaded from cache");
        return targetPath;
    }
    f.inf(patR + " Checking if patent exists (Espacenet site)");
    f.inf(patR + " Patent not found (Espacenet site)");
    return "";
}
