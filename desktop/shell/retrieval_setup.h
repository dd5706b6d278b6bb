#pragma once
// The set-up steps that the default retriever and every retriever share: access type, folders,
// reference folder, temp prefix and the program's random numbers.
#include <string>

class Form1;
class Inet;

// The next number of the program's pseudo-random generator, in [0, 1). It is never seeded, so the
// sequence is the same after every start.
double program_rnd();
// Int(Rnd * 1000 + 1): a whole number from 1 to 1000.
int draw_random_1000();
// Restarts the generator's sequence (tests only).
void reset_program_rnd();

// The reference folder name: "/" and "\" removed, blanks turned into "_", ".", ",", "@" and ":" removed.
std::string reference_folder_name(const std::string& reference);
// The folder of `reference` in the PDF folder `pdfFolder` (with its "\"): the name above, or the name of
// a folder there that differs from it only in letter case, so that a reference typed in either case
// finds its documents in one folder.
std::string reference_folder_in(const std::string& pdfFolder, const std::string& reference);
// Upper case of UTF-8 text by Unicode's simple case mapping ("ü" becomes "Ü"); bytes that are no UTF-8
// stay as they are.
std::string upper_text(const std::string& text);

// The stamp of a temp prefix: date and time and timer value with every "/", "\", blank, ".", ",", "@"
// and ":" removed, then "_", the process id, "_" and the random number, so that it is unique across
// programs started at the same moment too.
std::string temp_stamp(int random);
// Seconds since midnight with fractions, as text (the timer value).
std::string timer_text();

// The text with "\" appended unless it already ends with one.
std::string with_backslash(const std::string& folder);

// ACT "1" system default, "2" direct, "3" named proxy (then PROXY becomes the proxy); any other value
// leaves access type and proxy as they are. The proxy account is set in every case.
void apply_access_type(Inet& inet);
// The proxy security prefix (PROXYUSERID) becomes the account of the control's proxy connection: it goes
// to the proxy of every request, never into a URL.
void apply_proxy_account(Inet& inet);

struct RetrievalFolders {
    std::string tempFolder;   // TEMPDIR with "\"
    std::string pdfFolder;    // PDFDIR with "\"
    std::string outputFolder; // the PDF folder, or the PDF folder + reference folder + "\"
    std::string tempPrefix;   // tempFolder + temp_stamp
};

// Folders, reference folder and temp prefix, in that order: draws the random number, reads and creates
// TEMPDIR and PDFDIR (as read), appends the backslashes, creates the reference folder (reference_folder_in)
// and sets f.outFolder (empty for an empty reference), then builds the temp prefix.
RetrievalFolders setup_retrieval_folders(Form1& f, const std::string& RefR);
