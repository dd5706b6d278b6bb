// The Chinese machine-translation retriever: the document found on the English-language search server,
// its claims and description walked page by page through the maker's relay, saved as one UTF-8 page.
#include "retrieval/asian/cnmt.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/hosts.h"
#include "platform/settings.h"
#include "retrieval/national/skeleton.h"
#include "retrieval/national/text.h"
#include "retrieval/retrievers.h"
#include "shell/datetext.h"
#include "shell/form1.h"

namespace
{

// The pound sign's two UTF-8 bytes; in_digit_set counts this character as a digit when
// cnmt_split_number looks for where the kind code starts.
const char* const kPound = "\xC2\xA3"; // the pound sign counts among the digits

// Length of the valid UTF-8 sequence at `i`, 0 when the bytes there are no valid sequence.
std::size_t utf8_sequence(const std::string& s, std::size_t i)
{
    // Precondition: i < s.size(), which every caller checks before the call.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above, and bare continuation bytes 0x80 to 0xBF, fall to
    // the final else and give 0. Starting the two-byte range at 0xC2 already rules out the
    // over-long two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as broken.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For E4 B8 AD the value goes 0x4, then 0x138, then
        // 0x4E2D; that is at least 0x800 and no surrogate, so 3 is returned.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Over-long forms, surrogates and values beyond U+10FFFF are broken too.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The characters of a UTF-8 text, each as its bytes.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // A byte that starts no valid sequence becomes a one-byte character of its own. The loop
        // therefore always advances, and joining the characters gives back the text unchanged.
        const std::size_t len = std::max<std::size_t>(1, utf8_sequence(text, i));
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

bool in_digit_set(const std::string& ch)
{
    // Only the ASCII digits and the pound sign count as digits; no other character does, whether
    // it takes one byte or several.
    return ch == kPound || (ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9');
}

// The text after `marker`, then after `inner` and the one character behind it (the opening quote), up to
// the next double quote; "" when a part is missing.
std::string attribute_after(const std::string& text, const std::string& marker, const std::string& inner)
{
    const std::size_t m = text.find(marker);
    if (m == std::string::npos)
        return "";
    const std::size_t a = text.find(inner, m + marker.size());
    if (a == std::string::npos)
        return "";
    // The +1 skips the character right after inner, which is taken to be the opening quote. With
    // an empty marker the search starts at the front of the text. For example,
    // attribute_after("<input name=\"q\">", "", "name=") gives "q".
    const std::size_t from = a + inner.size() + 1;
    if (from > text.size())
        return "";
    const std::size_t end = text.find('"', from);
    if (end == std::string::npos)
        return "";
    return text.substr(from, end - from);
}

// The text between two markers; "" when either is missing.
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    // Only the first open counts, and close is searched for after it, so repeated markers yield
    // the text up to the first close.
    const std::size_t a = text.find(open);
    if (a == std::string::npos)
        return "";
    const std::size_t from = a + open.size();
    const std::size_t b = text.find(close, from);
    if (b == std::string::npos)
        return "";
    return text.substr(from, b - from);
}

// Finds the first occurrence of label and the last "<a " before it. It returns the text between
// the first two double quotes after that tag, less its final character, or "" when the label, the
// tag or either quote is missing.
std::string link_before(const std::string& page, const std::string& label)
{
    const std::size_t at = page.find(label);
    if (at == std::string::npos)
        return "";
    const std::size_t a = page.rfind("<a ", at);
    if (a == std::string::npos)
        return "";
    const std::size_t q1 = page.find('"', a);
    if (q1 == std::string::npos)
        return "";
    const std::size_t q2 = page.find('"', q1 + 1);
    if (q2 == std::string::npos)
        return "";
    std::string link = page.substr(q1 + 1, q2 - q1 - 1);
    // The final character of the quoted value is dropped; translate later appends "C" or "D" to
    // the link.
    if (!link.empty())
        link.pop_back();
    return link;
}

// The fixed settings of one walk: the status prefix shown before each page number and the markers
// around the text taken from each frame page. It also says whether claim-text tags become
// paragraphs, whether retries are shown, and which result text is set when the walk gives up.
struct Part {
    const char* status; // " Claims translating page: "
    const char* open;   // "<claims>"
    const char* close;
    bool claimTags;      // "<claim-text>" becomes "<p>"
    bool showRetry;      // " Translation retry: " before each retry
    const char* failure; // result text
};

// One retrieval of one number. run prepares the connection and folders, then reports a cached
// page, refuses when the relay has no access values, or calls translate. translate fills the
// address members that walk and the relay helpers read; the Retrieval member holds the number, the
// output folder and the result.
class CnmtRetrieval
{
  public:
    CnmtRetrieval(Form1& form, std::string& number, std::string& reference)
        : f(form), r(form, number, reference)
    {
    }

    void run()
    {
        skeleton::transfer_settings(f.Inet1, 300);
        skeleton::access_type(f.Inet1);
        skeleton::folders(r);
        skeleton::reference_folder(r);
        // The number is upper-cased and its dashes removed; base also drops "MT" and is used in
        // every status line and in the saved page's title.
        r.patR = rtext::remove_all(rtext::upper(r.patR), "-");
        base = rtext::remove_all(r.patR, "MT");
        f.setCaption(r.patR + " (CN Translation)");
        f.scratchText.clear();
        skeleton::status(f, r.patR + " Checking if patent exists");

        // When a saved page exists for this number, no request is made at all.
        const std::string file = r.outputFolder + r.patR + ".htm";
        if (file_exists(file)) {
            skeleton::status(f, r.patR + " Retrieved from cache");
            r.result = "Translated (" + base + " cached)";
        } else if (!relayReady()) {
            // Without its access values the relay cannot be asked; nothing is sent.
            r.result = "Translation relay not set up";
            N(" Translation relay not set up");
        } else {
            translate(file);
            skeleton::status(f, kIdleCaption, 3);
            skeleton::status(f, " Tessarindle Desktop");
        }
        // A translation that set no result, including one that saved only part of the text, is
        // reported as translated.
        if (r.result.empty())
            r.result = "Translated (" + base + " )";
        // A cancelled job is shown but not written to the log.
        if (f.jobCancelled) {
            skeleton::status(f, "Job cancelled");
        } else {
            f.writelog(r.patR, r.RefR, r.result);
        }
        f.setCaption(kIdleCaption);
    }

  private:
    Form1& f;
    Retrieval r;
    std::string base;
    // Filled by relayReady and sent, encoded, with every relay request.
    std::string access1, access2;
    // Set by translate before any request that uses them.
    std::string searchBase, relayBase;
    // translationLink is the link chosen from the full-text page. pageAddress is that link without
    // its query and is the target of each next-page post. linkFolder is pageAddress up to and
    // including its last slash, the base for each frame source.
    std::string pageAddress, linkFolder, translationLink;
    // The frame source of the last page taken. It is not reset between walks, so the description
    // walk compares its first frame against the last frame of the claims.
    std::string frameLast;
    // The last URL sent through relay; walk sends it again when a reply lacks the page form.
    std::string lastRelay;

    // Every relay status line goes to the Chinese information display, prefixed with base.
    void N(const std::string& text) { f.infCN(base + text); }

    // Both values must be non-empty; they stay in the members for relayFetch and relayPost.
    bool relayReady()
    {
        access1 = read_setting(kRelayAccess1, "");
        access2 = read_setting(kRelayAccess2, "");
        return !access1.empty() && !access2.empty();
    }

    // The target, and for a post its form body, go inside the relay's own query. CN_UrlEncode
    // encodes them so that their "?", "&" and "=" do not split that query.
    std::string relayFetch(const std::string& target) const
    {
        return relayBase + "?a1=" + skeleton::url_value(access1) + "&a2=" + skeleton::url_value(access2) +
               "&m=GET&a=" + CN_UrlEncode(target);
    }
    std::string relayPost(const std::string& target, const std::string& form) const
    {
        return relayBase + "?a1=" + skeleton::url_value(access1) + "&a2=" + skeleton::url_value(access2) +
               "&m=POST&a=" + CN_UrlEncode(target) + "&args=" + CN_UrlEncode(form);
    }
    // A failed request gives "", which walk treats as a reply without the page form; broken UTF-8
    // in a reply becomes U+FFFD.
    std::string relay(const std::string& url)
    {
        lastRelay = url;
        // A relayed page with an error status is no page of the search server.
        return CN_ConvertUtf8BytesToString(skeleton::document_request(f.Inet1, url).value_or(""));
    }

    void translate(const std::string& file)
    {
        // Kind and search number come from base. A kind holding "C" selects the PN search field
        // and later the granted text; any other kind selects PUN.
        const CnmtNumber number = cnmt_split_number(base);
        searchBase = std::string("http://") + hosts::kCnEnglish + "/Search/";
        relayBase = std::string("http://") + hosts::kLookup + "/mtcnproxy.asp";
        const bool granted = rtext::contains(number.kind, "C");

        f.infCN("Searching for: " + number.search);
        // The watch is set on the connection before the lookup, and its record becomes the result
        // when the reply tells nothing.
        const skeleton::ReplyWatch searchWatch(f.Inet1);
        const skeleton::LookupReply searchReply =
            skeleton::lookup_request(f.Inet1, searchBase +
                                                  (granted ? "ENCommonSearch?wd=PN+%3CSTARTS%3E+"
                                                           : "ENCommonSearch?wd=PUN+%3CSTARTS%3E+") +
                                                  skeleton::url_value(number.search) + "&jsk=search_en");
        const std::string& search = searchReply.page;
        if (searchReply.tellsNothing()) {
            // No search page came, an error page or an empty one: nothing is known of the document.
            r.result = searchWatch.record("SIPO");
            N(" " + r.result);
            return;
        }
        if (!rtext::contains(search, "EnViewVOL")) {
            N(" Patent Not Found.");
            r.result = "Patent Not Found";
            return;
        }
        N(" Patent Found.");

        const std::size_t v = search.find("EnViewVOL");
        // The viewing link runs from "EnViewVOL" up to the next double quote and is fetched
        // relative to searchBase.
        const std::string viewing = rtext::cut_before(search.substr(v), "\"");
        N(" Getting biblo info...");
        const std::string biblio =
            skeleton::text_reply_request(f.Inet1, searchBase + skeleton::url_link(viewing)).value_or("");
        // The form inside this div gives the full-text query: its action, then one name=value pair
        // for each line holding "<input". For example, inputs a=1 and b=2 give "action?a=1&b=2&",
        // with the trailing "&" kept.
        const std::string form = between(biblio, "<div name=\"fristdiv\" >", "</div>");
        std::string query = skeleton::url_link(attribute_after(form, "", "action=")) + "?";
        std::size_t lineStart = 0;
        // Using <= lets the last line, which has no newline after it, be read too. An empty form
        // gives one empty line and a query of only the action and "?".
        while (lineStart <= form.size()) {
            std::size_t end = form.find('\n', lineStart);
            if (end == std::string::npos)
                end = form.size();
            std::string line = form.substr(lineStart, end - lineStart);
            lineStart = end + 1;
            if (!rtext::contains(line, "<input"))
                continue;
            query += skeleton::url_value(attribute_after(line, "", "name=")) + "=" +
                     skeleton::url_value(attribute_after(line, "", "value=")) + "&";
        }
        // Every "/Search/" is removed from the query, since searchBase already ends with that
        // path.
        query = rtext::remove_all(query, "/Search/");
        const std::string fullText =
            CN_ConvertUtf8BytesToString(skeleton::document_request(f.Inet1, searchBase + query).value_or(""));
        const std::string biblioPart = cnmt_biblio_part(fullText);

        // When no translation link is found, it is "", and pageAddress and linkFolder are empty as
        // well.
        translationLink = cnmt_translation_link(fullText, number.kind);
        pageAddress = rtext::cut_before(translationLink, "?");
        const std::size_t slash = pageAddress.rfind('/');
        linkFolder = slash == std::string::npos ? "" : pageAddress.substr(0, slash + 1);

        N(" Getting claims...");
        // Claims are walked before the description; the two walks share frameLast.
        const std::string claims =
            walk(translationLink + "C",
                 {" Claims translating page: ", "<claims>", "</claims>", true, false, "Translation failed"});
        N(" Getting description...");
        const std::string description =
            walk(translationLink + "D", {" Description translating page: ", "<description>", "</description>",
                                         false, true, "Translation failed."});

        N(" Saving file...");
        // The page is saved even when a walk failed; that walk's cell then holds whatever text it
        // gathered.
        const std::string page =
            "<html><head><title>" + base +
            "</title></head><body><span style=\"font-family:verdana,arial,helvetica;font-size: 11pt\"><br>" +
            base + " Machine translation downloaded using Tessarindle (" + long_date_now() +
            ")</span><br>&nbsp;<br><table width=\"96%\" "
            "style=\"font-family:verdana,arial,helvetica;font-size: 9pt\"><tr>" +
            biblioPart + "</tr><tr><td height=\"20\" colspan=\"4\" bgcolor=\"FFFFFF\">" + claims +
            "</td></tr>" + "<tr><td height=\"20\" colspan=\"4\" bgcolor=\"#C8D6EE\">Description:</td></tr>" +
            "<tr><td height=\"20\" colspan=\"4\" bgcolor=\"FFFFFF\">" + description +
            "</td></tr></table></body></html>";
        if (write_file_atomic(file, page)) {
            N(" Done");
        } else {
            // errno is read right after the failed write, so note_write_failure gets that write's
            // cause.
            note_write_failure(file, errno);
            N(" Error saving file, check ADODB Stream.");
            r.result = "Error saving file";
        }
    }

    // One part of the translation, page by page: each page's frame holds the text, and the page's
    // next-page form leads on. Ends when a frame repeats, after five pages in a row without a form, or at
    // the cap.
    std::string walk(const std::string& first, const Part& part)
    {
        std::string text;
        // The first page comes through a relayed GET; every later page comes through a relayed
        // POST of the previous page's form values to pageAddress.
        std::string current = relay(relayFetch(first));
        int pageCounter = 1, retry = 1;
        for (;;) {
            N(part.status + std::to_string(pageCounter));
            // remembered is the previous page's frame. For a walk's first page it is the last
            // frame of an earlier walk, if there was one.
            const std::string remembered = frameLast;
            if (rtext::contains(current, "__VIEWSTATE")) {
                // A page with its form resets the retry count, so only consecutive failures lead
                // to giving up.
                retry = 1;
                const std::string viewState = attribute_after(current, "__VIEWSTATE", "value=");
                const std::string validation = attribute_after(current, "__EVENTVALIDATION", "value=");
                const std::string form =
                    "&__EVENTTARGET=lnkNextPage&__EVENTARGUMENT=&__VIEWSTATE=" + CN_UrlEncode(viewState) +
                    "&__EVENTVALIDATION=" + CN_UrlEncode(validation);
                const std::string frame =
                    rtext::remove_all(attribute_after(current, "<iframe", "src="), "../");
                // The same frame again means the relay has returned the last page once more. The
                // walk returns its text without setting a failure.
                if (frame == remembered)
                    return text;
                // With the cap of 500, the 500th page with a form ends the walk as failed before
                // its frame is fetched, so at most 499 frames are taken.
                if (pageCounter >= kCnmtMaxPages) {
                    N(" Translation failed.");
                    r.result = part.failure;
                    return text;
                }
                frameLast = frame;
                const std::string framePage = relay(relayFetch(linkFolder + frame));
                // Only the first open/close pair of each frame page is kept; a frame page without
                // them adds nothing.
                text += between(framePage, part.open, part.close);
                if (part.claimTags) {
                    // The replacement runs over all the text gathered so far. Tags already
                    // replaced no longer match, so nothing is changed twice.
                    text = rtext::replace_all(text, "<claim-text>", "<p>");
                    text = rtext::replace_all(text, "</claim-text>", "</p>");
                }
                // lastRelay now holds this post, so a retry sends it again.
                current = relay(relayPost(pageAddress, form));
                ++pageCounter;
            } else {
                if (part.showRetry)
                    N(" Translation retry: " + std::to_string(retry));
                // retry counts consecutive form-less replies. The first four each send lastRelay
                // again, and the fifth ends the walk as failed.
                if (retry >= 5) {
                    N(" Translation failed.");
                    r.result = part.failure;
                    return text;
                }
                current = relay(lastRelay);
                ++retry;
            }
        }
    }
};

} // namespace

// For example, "a b/" becomes "a+b%2F". Each byte of a multi-byte character is encoded alone, and
// three output bytes per input byte, the most one byte can need, are reserved.
std::string CN_UrlEncode(const std::string& urlText)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(urlText.size() * 3);
    for (unsigned char c : urlText) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high four bits come first, then the low four.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string CN_ConvertUtf8BytesToString(const std::string& data)
{
    std::string out;
    out.reserve(data.size());
    // A leading byte-order mark is skipped. On a text shorter than three bytes, compare only
    // compares what is there, so it simply fails to match.
    std::size_t i = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < data.size()) {
        const std::size_t len = utf8_sequence(data, i);
        // Each bad byte is replaced on its own and scanning resumes at the next byte. A three-byte
        // sequence cut to E4 B8 at the end gives two U+FFFD.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(data, i, len);
            i += len;
        }
    }
    return out;
}

CnmtNumber cnmt_split_number(const std::string& baseNumber)
{
    const std::vector<std::string> ch = characters(baseNumber);
    const std::size_t n = ch.size();
    // Joins the characters in [from, to).
    auto join = [&ch](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t k = from; k < to; ++k)
            s += ch[k];
        return s;
    };
    CnmtNumber out;
    std::size_t kindLength = 0;
    if (n == 0) {
        kindLength = 0;
    } else if (in_digit_set(ch[n - 1])) {
        // Two final digits give no kind. A final digit after a non-digit gives two characters, so
        // "...7C1" gives "C1"; a lone digit gives itself. A final non-digit after a non-digit
        // gives two characters, otherwise one. For example, "CN101234567A" gives kind "A" and
        // search "101234567".
        kindLength = (n >= 2 && in_digit_set(ch[n - 2])) ? 0 : std::min<std::size_t>(2, n);
    } else {
        kindLength = (n >= 2 && !in_digit_set(ch[n - 2])) ? 2 : 1;
    }
    out.kind = join(n - kindLength, n);
    // Every "CN" in the rest is removed, not only a leading one.
    out.search = rtext::remove_all(join(0, n - kindLength), "CN");
    return out;
}

std::string cnmt_translation_link(const std::string& fullText, const std::string& kind)
{
    const std::string publication = link_before(fullText, "Publication Text");
    const std::string granted = link_before(fullText, "Granted Text");
    // The granted link is used only for a kind holding "C", on a page that has "Granted Text" and
    // a link before it; otherwise the publication link, possibly "", is returned.
    if (rtext::contains(kind, "C") && rtext::contains(fullText, "Granted Text") && !granted.empty())
        return granted;
    return publication;
}

std::string cnmt_biblio_part(const std::string& fullText)
{
    const std::size_t a =
        fullText.find("<td width=\"176\" height=\"20\" bgcolor=\"#C8D6EE\">Application Number:</td>");
    const std::size_t c = fullText.find("<td height=\"20\" colspan=\"4\" bgcolor=\"#C8D6EE\">Claim(s):</td>");
    // The part runs from the application-number cell to 62 bytes past the start of the claims
    // heading. It is "" when either cell is missing or that end does not lie after the start.
    if (a == std::string::npos || c == std::string::npos || c + 62 <= a)
        return "";
    return fullText.substr(a, c + 62 - a);
}

void cnmt_download(Form1& f, std::string& patR, std::string& RefR)
{
    // A temporary retrieval is built and run for the one number; run does its own logging.
    CnmtRetrieval(f, patR, RefR).run();
}
