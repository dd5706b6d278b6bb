/*
 * Finds and fetches the program files of the child programs. program_file_path joins the program
 * folder, or the override when it is set, with the file name. fetch_program_file does nothing when
 * that file exists. Otherwise it tries each source host in turn until one gives both the file and
 * its signature and the install leaves the file in place.
 */
#include "retrieval/national/program_file.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/signature.h"
#include "retrieval/national/document_check.h"
#include "retrieval/national/hosts.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/retrievers.h"
#include "shell/form1.h"

std::string programFolderOverride;

std::string program_file_path(const std::string& fileName)
{
    std::string folder = programFolderOverride.empty() ? program_folder() : programFolderOverride;
    // An empty folder becomes "/", and a folder that already ends in either slash gets no second
    // one.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    return folder + fileName;
}

void fetch_program_file(Form1& f, const std::string& fileName, const std::string& statusText)
{
    const std::string target = program_file_path(fileName);
    if (file_exists(target))
        return;
    // Only the proxy account is set here; the access type already on the control is left as it is.
    skeleton::proxy_account(f.Inet1);
    const std::string name = skeleton::url_value(fileName);
    for (const char* host : hosts::kProgramFileSources) {
        skeleton::status(f, statusText, 1);
        const auto bytes = skeleton::document_request(f.Inet1, skeleton::request_url(host, "/" + name));
        if (!bytes)
            continue;
        // Only a success is read, the file and its detached signature beside it on the same server;
        // without both nothing is stored.
        const auto signature =
            skeleton::document_request(f.Inet1, skeleton::request_url(host, "/" + name + ".sig"));
        if (!signature)
            continue;
        // The existence check after install needs the file to be really present. A failure moves
        // on to the next host, and when no host is left the function returns with nothing stored.
        if (install_program_file(target, fileName, *bytes, *signature, 0755) && file_exists(target))
            return;
    }
}
