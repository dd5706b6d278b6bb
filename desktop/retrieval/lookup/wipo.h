#pragma once
// The international-application retriever's own rules, apart for its tests.
#include <string>
#include <vector>

// The lookup path and query for a number: "pn=" the part before its first "A", "&KD=" the rest from
// that "A" on; a number without "A" goes whole.
std::string wipo_lookup_path(const std::string& PN);

// The download locations of a lookup record; `available` is false for an empty record, one without
// "PAGES=" in its header line, or one holding "<HTML>" (any case).
struct WipoRecord {
    bool available = false;
    std::vector<std::string> locations;
};
WipoRecord parse_wipo_record(const std::string& reply);
