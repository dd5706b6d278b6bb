#pragma once
// The one acceptance rule for a fetched document and for every piece a document is joined from (a
// section, a part, a page), shared by every retriever and the default retriever: the reply's status is a
// success, "%PDF-" stands in its first kPdfHeaderWindow bytes, and the library reads every page the file
// declares, at least one. A document is stored through a temporary name beside its target and renamed
// over it only once it passes, so a good file already there outlives a failed fetch.
#include <cstddef>
#include <optional>
#include <string>

class Inet;

namespace skeleton
{

// PDF readers look this far for the header; what stands before it is not part of the document.
inline constexpr std::size_t kPdfHeaderWindow = 1024;
// A page count above this comes from no real document: it is a failure, never cut down to the cap.
inline constexpr int kMaxDocumentPages = 100000;
// Why a document over the cap is not fetched, as it follows "Not found": " (more than 100000 pages)".
std::string over_page_cap();

// A byte request for a document: the bytes of a reply whose HTTP status is a success (2xx); nothing for
// a failed request or an error page.
std::optional<std::string> document_request(Inet& inet, const std::string& url);
// The same for a reply read as text (a page, a translation).
std::optional<std::string> text_reply_request(Inet& inet, const std::string& url);

// Whether a reply's text holds nothing but blanks, tabs and line ends: an empty page however it is sent.
inline bool blank_text(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// What a lookup (a search, summary, record or dossier page) was told: the page of a reply whose status
// is a success; the server's word that it has no such document (404, 410); or the server's failure (any
// other status, no whole reply, no request). Only the first two may say that a document does not exist.
struct LookupReply {
    enum class Says { page, absent, failure };
    Says says = Says::failure;
    std::string page; // the body of a success
    // A failure, or an empty page, which tells nothing of the document either.
    bool tellsNothing() const { return says == Says::failure || (says == Says::page && blank_text(page)); }
};
LookupReply lookup_request(Inet& inet, const std::string& url);

// Where "%PDF-" begins within the first kPdfHeaderWindow bytes; npos when it does not stand there.
std::size_t pdf_header_at(const std::string& bytes);
// The pages the library's reader reads whole, in place, when it reads every page the file's page tree
// declares; 0 when it reads no page, leaves a declared one out (a damaged cross-reference table, for
// instance), finds the file's last update cut off, or runs out of memory.
int readable_pages(const std::string& pdf);
// Whether the file at `path` is a document by the rule: what the cache tests and every check of a
// stored document ask.
bool is_document(const std::string& path);

enum class Stored {
    document,  // the bytes passed and now stand at the target
    rejected,  // no document: no header in the first bytes, or the library reads no page of them
    unwritten, // a document that could not be written or renamed into place
};
// Stores fetched bytes at `path` when they are a document: from their "%PDF-" on to a temporary name
// beside `path`, checked through the library there, then renamed over `path` (its mode and links kept).
// Whatever was at `path` stays unless the result is Stored::document; `pages` then gets its page count.
Stored store_document(const std::string& path, const std::string& bytes, int* pages = nullptr);
// The same rule for a piece a document is joined from (a section, a part, a page), stored at `path`, a
// working file of this retrieval that nothing else has: written there directly, without the
// replacement a document gets, and gone again unless the result is Stored::document.
Stored store_piece(const std::string& path, const std::string& bytes, int* pages = nullptr);
// Library output written at `finished` (see temporary_beside) replaces `path` when it passes the rule
// and, with `expectedPages` above 0, holds exactly that many pages (every piece joined whole);
// `finished` is gone afterwards either way.
Stored commit_document(const std::string& finished, const std::string& path, int expectedPages = 0);
// A name beside `path` for a file that is to replace it, unique to this process and never a ".pdf" name;
// it ends ".part" once, also for a file that is to replace such a temporary one.
std::string temporary_beside(const std::string& path);

// Whether a file this retrieval stores or joins could not be written (note_write_failure) since this
// was made: what tells a write error from a failed download.
class WriteWatch
{
  public:
    WriteWatch();
    bool failed() const;

  private:
    unsigned long before_;
};

// The result text of a document the office sent but that could not be written where it belongs (the
// output folder, or the temporary folder for its pieces): "Write error (" + number + ")".
std::string write_failure(const std::string& patR);
// The result text of a document the office has but that did not come whole: "Download error (" + number
// + ")".
std::string download_failure(const std::string& patR);
// The result text of a request that no server answered: "Timeout @ the " + server + " server", or
// "Proxy authentication refused @ the " + server + " server" when the proxy would not take the account.
std::string unanswered_failure(const std::string& server, bool proxyRefused);
// The result text of a request that a server answered with an error status in place of a reply:
// "Server error @ the " + server + " server".
std::string server_failure(const std::string& server);
// Whether a failure says only that no server answered or that its server failed (the texts of
// unanswered_failure, server_failure and the like).
bool says_unanswered(const std::string& result);
// Whether a failure says no more than that the document is missing or that no server answered.
bool says_missing_or_unanswered(const std::string& result);
// How much a failure says, for choosing between two records of one number: 4 a document that could not
// be written (a translation's "Error saving file" too), 3 one that did not come whole, 2 a server that did
// not answer (time-out, server error), 1 a document that is missing; 0 for a success or any other text, which
// no other record replaces.
int failure_rank(const std::string& result);

} // namespace skeleton
