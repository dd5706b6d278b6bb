#pragma once
// The order driver: normalises the number list (pass 1), routes each number to one retriever (pass 2),
// and ends the order with the job folder, the front-page pass and the download report.
#include <string>
#include <vector>

class Form1;

// The text without the Unicode blanks and invisible characters (no-break space, soft hyphen, U+1680,
// U+2000 to U+200D, U+2028, U+2029, U+202F, U+205F, U+2060, U+3000, U+FEFF) that copied numbers carry;
// they count as blanks.
std::string drop_invisible_blanks(const std::string& text);
// Pass 1, step 2.1: those characters dropped, blanks trimmed, then every " ", ",", "-", "/" and "\"
// removed.
std::string clean_order_line(const std::string& line);
// The list in upper case, trimmed, without LF, split at CR and at TAB (an empty text gives no lines); a
// cell of two letters before a cell of digits is one number with it.
std::vector<std::string> split_order_list(const std::string& text);
// The EP and WO rules on a cleaned line.
std::string normalise_order_line(const std::string& cleaned);
// Pass 1 on the whole text of the number list: the new list, every line ended by CR LF.
std::string normalise_order_list(const std::string& text);

enum class Route { None, IpAustralia, Uspto, Sipo, Epoline, Inpi, Mt, DepatisHash, DepatisBox, Default };
struct Routing {
    Route route = Route::None;
    std::string number; // the number handed over
};
// Pass 2 routing of a cleaned line; Route::None for a line of two characters or fewer.
Routing route_order_line(const std::string& cleaned, bool depatisTicked);

// Every route of pass 2 but Route::None, with a cleaned line for each prefix rule that takes a number
// there (and one for each kind of number the default retriever's lookups treat apart, on the route that
// brings it there), with the Depatisnet box ticked where the route needs it: what must hold on every
// route is checked over these.
struct RouteSample {
    Route route;
    const char* name;
    const char* line;
    bool depatisTicked;
};
const std::vector<RouteSample>& routing_table();

// The whole order, as the start button and a command-line order run it.
void run_order(Form1& f);
