#pragma once
// Every server host the programs talk to, in one table. The maker's own servers have no public
// address and are named under the reserved ".example" domain; public offices use their public names.

namespace hosts
{

// The maker's servers.
inline constexpr const char* kLookup = "lookup.quorvane.example";   // lookup services, relay pages
inline constexpr const char* kLookup2 = "lookup2.quorvane.example"; // second lookup server
inline constexpr const char* kSibling =
    "sibling.quorvane.example"; // sibling service (Depatisnet, KIPRIS, translations)
inline constexpr const char* kProductWeb =
    "www.tessarindle.example"; // product web server: cache, versions, program files, help
inline constexpr const char* kCompanyWeb =
    "www.quorvane.example";                           // company web server: second source of program files
inline constexpr const char* kEquivalents = kLookup2; // equivalents lookup (second lookup server)
inline constexpr const char* kFamily = kLookup2;      // INPADOC family search (second lookup server)

// Public offices.
inline constexpr const char* kEpoOldEspacenet =
    "v3.espacenet.com"; // default of EPOSERVER; no request uses it
inline constexpr const char* kEspacenet = "worldwide.espacenet.com";
inline constexpr const char* kEpoline = "register.epo.org";
inline constexpr const char* kUsptoFullText = "patft.uspto.gov";
inline constexpr const char* kUsptoAppFullText = "appft.uspto.gov";
inline constexpr const char* kUsptoGrantImages = "pimg-fpiw.uspto.gov";
inline constexpr const char* kUsptoAppImages = "pimg-faiw.uspto.gov";
inline constexpr const char* kCipo = "brevets-patents.ic.gc.ca";
inline constexpr const char* kIpAustralia = "ipsearch.ipaustralia.gov.au";
inline constexpr const char* kInpi = "bases-brevets.inpi.fr";
inline constexpr const char* kOepm = "consultas2.oepm.es";
inline constexpr const char* kRupto = "www.fips.ru";
inline constexpr const char* kSipo = "pss-system.cnipa.gov.cn";
inline constexpr const char* kKipris = "eng.kipris.or.kr";
inline constexpr const char* kCnEnglish = "english.cnipa.gov.cn";

} // namespace hosts
