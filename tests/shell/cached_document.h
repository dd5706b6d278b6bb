#pragma once
// The document cache of the fake server holding one document: the cache answers with the address of its
// copy, named after the number in lower case, and that address gives the PDF.
#include <cctype>
#include <string>

#include "fake_server.h"
#include "platform/hosts.h"

inline void route_cached_document(tsupport::FakeServer& server, const std::string& number,
                                  const std::string& pdf)
{
    std::string name = number;
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    server.route(hosts::kProductWeb, "/lookup/cache.asp?PN=" + number,
                 tsupport::Reply::text("http://cache.example/" + name + ".pdf"));
    server.route("cache.example", "/" + name + ".pdf", tsupport::Reply::pdf(pdf));
}
