#pragma once
// The main window's logic: job state, transfer controls and the services every retriever uses.
// No Qt Widgets here: the window itself is a Form1View, and tests supply a scripted one.
#include <array>
#include <memory>
#include <set>
#include <string>

#include "platform/inet.h"
#include "platform/window_services.h"
#include "shell/callees.h"

// What the logic reads and sets on the main window besides the generic window services.
class Form1View : public WindowServices
{
  public:
    virtual bool fpTicked() const = 0;      // "Front page only"
    virtual bool depatisTicked() const = 0; // "Download from Depatisnet"
    virtual bool check1Ticked() const = 0;  // hidden "Use new Espacenet"
    virtual void setCheck1(bool ticked) = 0;
    virtual std::string text1() const = 0; // the number list, CR LF line ends
    virtual void setText1(const std::string& text) = 0;
    virtual std::string text2() const = 0; // the reference
    virtual void setText2(const std::string& text) = 0;

    // Order state of the window. A view without these controls (a command-line order) ignores them.
    // `name` is the control's object name: "Command1", "mmenu", "meed", "mhelp", "tmen", "fmam", "importw".
    virtual void setControlEnabled(const std::string& name, bool enabled)
    {
        (void)name;
        (void)enabled;
    }
    virtual void setCancelVisible(bool visible) { cancelShown_ = visible; } // "Cancel Job"
    virtual bool cancelVisible() const { return cancelShown_; }
    // Loads and shows the download report window on reportText and jobFolder, without waiting.
    virtual void showReport() {}
    // Closes the setup window and the two tip windows when they are open.
    virtual void closeSideWindows() {}
    // Closes the main window without its unload question (Cancel Job and the update start).
    virtual void closeMainWindow() {}
    // One line of an order's progress: a number starting, a number ending with its result, the count at
    // the end. Only a command-line order shows them.
    virtual void orderProgress(const std::string& line) { (void)line; }

  private:
    bool cancelShown_ = false;
};

class Form1
{
  public:
    explicit Form1(Form1View& view);
    ~Form1();

    Form1View& view;

    // Job state shared by the order driver and every retriever.
    std::string outFolder;
    bool jobCancelled = false;
    std::string bookmarkInfo;
    std::string scratchText;
    // The record for the default retriever to write in place of its not-found result, left by a lookup
    // route or by a retriever handing the number over when a server did answer with the document but it
    // was not kept ("Not found (more than 100000 pages)", "Write error (US4500000)"); the default
    // retriever empties it.
    std::string routeResult;
    // Set by the page-set route when the certificate of correction listed for a grant did not come
    // whole: the grant without it is no document from any route. The default retriever empties it.
    bool certificateMissing = false;
    // An order is running: the window's handlers run nested in it and must not start another.
    bool orderRunning = false;
    // Requests that run beside an order, neither holding it nor held by it: the version reminder on
    // Inet2(0) and the family search on Inet3, each sent and then finished by the window's polls.
    bool versionPending = false;
    std::string familyPage; // the page file of a family search that waits for its reply

    // Page engine state (counters and slot tables, indexes 0 to 100).
    double pageTotal = 0;
    std::string pageLabel;
    bool pageFailed = false;
    int pagesDone = 0;
    int pageStart = 0;
    std::array<bool, 101> slotDone{};
    std::array<std::string, 101> slotPrefix;
    std::array<int, 101> slotRetries{};

    // The number and result text of the last job-log record, as the record holds them; the order driver
    // empties them before each number.
    bool logged = false;
    std::string loggedNumber, loggedResult;
    // The write failures noted (write_failures) when the number's retrieval began or its last record was
    // written: a record of a number with one noted since says a write error unless a document came.
    unsigned long writeFailuresBefore = 0;
    // The numbers of the last order and how many of them ended with a document.
    int orderNumbers = 0;
    int orderDocuments = 0;

    // Set once the PDF folder or the job log could not be created or written: a command-line order then
    // ends with a non-zero exit status.
    bool storageFailed = false;
    // Records whether `place` (the PDF folder or the job log) could be created or written; the first
    // failure after it worked shows `failure` in a box (on standard error for a command-line order).
    void noteStorage(const std::string& place, bool ok, const std::string& failure);
    // The same for the PDF folder after it was to be created; true when it exists.
    bool notePdfFolder(const std::string& folder);
    // Before an order or a family search: judges the PDF folder, the folder of `reference` (trimmed;
    // none when empty) and the temporary folder, then creates them and writes to each (a file made and
    // removed). When one of them is not a folder or cannot be created or written, one box names it,
    // storageFailed is set and false returned: nothing is to be fetched then, and a folder that was
    // judged failing before any was made leaves none of them made.
    bool checkOrderFolders(const std::string& reference);

    // Transfer controls: Inet1 for single requests, Inet2(0) for the version reminder and Inet2(1..10)
    // loaded by the page engine for each batch, Inet3 for the family search.
    Inet Inet1;
    std::array<std::unique_ptr<Inet>, 11> Inet2;
    Inet Inet3;

    // The retrievers and assembly operations the order driver and the default retriever call.
    Callees callees;

    // Status line: sets LB and lets the window process pending events twice.
    void inf(const std::string& ee);
    // The same with one pass of pending events.
    void infCN(const std::string& cninf);
    // Records one outcome: the report line and the "bnslog.csv" record(s). The three texts are changed
    // in place (quotes and line breaks become blanks).
    void writelog(std::string& patR, std::string& RefR, std::string& Fr);

    // Lets the window process pending events `times` times.
    void DoEvents(int times = 1);
    // Moves the running request of every transfer control on, without waiting for it: a loop of the
    // window's own (a box) calls it, so that no request waits on the loop.
    void driveTransfers();
    // Lets the window process pending events until `HowLong` seconds have passed.
    void Delay(double& HowLong);
    // The reply of Inet1 read in pieces of 256 characters, with pending events after each piece.
    std::string read_chunks();
    void setCaption(const std::string& text) { view.setCaption(text); }
    bool fpTicked() const { return view.fpTicked(); }

  private:
    std::set<std::string> failingPlaces_;
};

// Program-wide report state read by the download report window.
extern std::string reportText;
extern std::string jobFolder;

inline constexpr const char* kIdleCaption = "Tessarindle - Desktop edition";
