#pragma once
// The equivalents lookup and the INPADOC family search: requests, reply handling and the pages saved.
#include <functional>
#include <string>
#include <vector>

class Form1;
class WindowServices;

#include "platform/query.h"

// ---- equivalents lookup (window fexplorer) ----------------------------------------------------------

inline constexpr const char* kLookupBoxTitle = "T e s s a r i n d l e";

// The list lines of a reply holding "@@": the second field, a TAB, the first field, for every record
// that holds "@@". `records` tells whether the reply held "@@" at all.
struct EquivalentsReply {
    bool records = false;
    std::vector<std::string> lines;
};
EquivalentsReply parse_equivalents_reply(const std::string& reply);

// "http://", the host, "/desktop_ts/ti.asp?pn=" and the trimmed number (the proxy account travels with
// the control, never in the URL).
std::string equivalents_url(const std::string& pn);

// The lookup of the "Lookup" button on Form1's Inet1. A blank number shows "Please enter a patent
// number" and gives `asked` false; a reply without records shows its text (or "Error connecting to the
// server" when empty) through `boxes`.
struct EquivalentsLookup {
    bool asked = false; // a request was sent (the list is then emptied)
    EquivalentsReply reply;
};
// `asking` runs just before the request (the window empties its list there). When `abandoned` points to
// true once the request has ended (the window was closed while it waited), no box is shown. Nothing is
// asked while Inet1 waits for another request.
EquivalentsLookup equivalents_lookup(Form1& f, const std::string& pn, WindowServices& boxes,
                                     const std::function<void()>& asking = {},
                                     const bool* abandoned = nullptr);

// The number of a list line: the text before its first TAB, or the whole line.
std::string equivalents_number(const std::string& line);
// The number list after "Paste into Tessarindle" with the ticked lines' numbers.
std::string equivalents_paste(const std::string& text1, const std::vector<std::string>& tickedLines);

// ---- INPADOC family search ---------------------------------------------------------------------------

inline constexpr const char* kOfflinePage =
    "<HTML><BODY><h2 align=center>The INPADOC system<br>is offline!!</h2></body></html>";

// The number of Text3: upper case, without blanks (the invisible ones too), ",", "-", "/" and "\", WO
// numbers by the order driver's WO rule.
std::string family_number(const std::string& text3);

// The search of "Inpadoc family search" on Form1's Inet3: folders, request, the page saved as the number
// with ".htm" and opened. The request runs beside the window's other work: family_search_start makes
// the folders and sends it (false when there is nothing to wait for: an empty number, or a search that
// still waits), family_search_end answers false while it runs and then saves and opens the page (its
// file in `pageFile`) and answers true. Without a page (a failed request, a reply without a success
// status, an empty one) the offline page is saved under the same name in the temporary folder, and a
// page saved earlier stays.
bool family_search_start(Form1& f, const std::string& text3, const std::string& text2);
bool family_search_end(Form1& f, std::string* pageFile = nullptr);
// Both, letting the window process events until the end; returns the page file ("" when none).
std::string family_search(Form1& f, const std::string& text3, const std::string& text2);
