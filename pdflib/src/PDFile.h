#pragma once

#include "PDLimits.h"
#include "PDOutputTarget.h"
#include "PDSayings.h"
#include "PDString.h"
#include "PDSyncBehind.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

class PDObject;
class PDObjMap;
class PDObjStream;
class PDOutFile;
class PDValue;

// Error codes kept in a file's error word (besides errno values of failed file calls).
enum PDError : int32_t {
    eNotPdf = 1001,
    eBadXref = 1002,
    eNoXrefPos = 1003,
    eBadArg = 1005,
    eUnreadable = 1006,
    eObjWritten = 1007,
    eBadObject = 1009,
    eBadPageTree = 1010,
    eEncrypted = 1011,
};

// A PDF file being read (mode 1) or written (mode 2).
class PDFile
{
  public:
    enum Mode : int32_t { eModeClosed = 0, eModeRead = 1, eModeWrite = 2 };
    enum OpenFlags : int32_t { eOpenInMemory = 1, eOpenSkipStreams = 2 };

    PDFile();
    virtual ~PDFile();
    PDFile(const PDFile&) = delete;
    PDFile& operator=(const PDFile&) = delete;

    // ---- virtual slots --------------------------------------------------------------------
    virtual int ReadPages(int32_t objectNumber);
    virtual int Kind() const;
    // This file as an output file, or null; asked for every object a copy writes.
    virtual PDOutFile* AsOutFile() { return nullptr; }
    virtual int ReadKids(PDObject& node);
    virtual void OnPage(PDObject& page);
    virtual PDObject* NewObject(int32_t kind, PDValue* value);
    virtual void OnCatalog(PDValue* catalog);
    virtual void FinishPages();
    virtual int WriteContents();
    virtual void WriteCatalogEntries();

    // ---- reading --------------------------------------------------------------------------
    // 1 when the file was opened and its trailer and catalog were read.
    int Open(const char* fileName, int32_t flags = 0);
    int ReadTrailer();
    // The newest trailer dictionary (owned by the caller), or null.
    PDValue* ReadXref(long offset);
    // Reads one line of a cross-reference table; lookAhead carries the byte after it.
    void ReadLine(int& lookAhead, char line[100]);
    // Reads an entry of the usual form ("0000012345 00000 n" and a two-byte line end) from the block in
    // hand, as ReadLine and the line's parse would; false, having read nothing, for any other.
    bool ReadPlainXrefEntry(int& lookAhead, long& offset, char& letter);
    int SeekObject(int32_t objectNumber);
    int ReadObject(PDObject& holder, int32_t objectNumber);
    PDObject* LoadObject(int32_t objectNumber);
    // Resolves an indirect /Length: 1 with the integer, -1 when the object holds no integer,
    // 0 when it cannot be read. The file position is kept.
    int ResolveLength(int32_t objectNumber, int32_t& length);
    void CountPage(int32_t objectNumber);
    // Room in the page list for the pages a tree declares, never more than the file's bytes.
    void ReservePages(long declared);
    int32_t GetPageId(int32_t pageIndex);
    int32_t PageCount() const { return static_cast<int32_t>(m_pageList.size()); }
    // True when the object is stored inside an object stream.
    bool IsCompressed(int32_t objectNumber) const;
    // True when the cross-reference table lists the object in use (also at a place outside the file).
    bool Listed(int32_t objectNumber) const;
    // True when a read of the object failed before: it is not read, nor reported, again.
    bool ReadFailed(int32_t objectNumber) const;
    // The entry that the cross-reference section the last "startxref" names gives the object in use:
    // its offset (stream 0), or the object stream that holds it (offset 0); false when that section
    // lists it in no place the file holds, or not at all (an older section may).
    bool LastSectionEntry(int32_t objectNumber, long& offset, int32_t& stream) const;
    // The entries of a subsection of a cross-reference table read, every one of the usual form: bytes
    // from `start` up to `end` that hold only digits, blanks, "n" or "f" and line ends.
    struct EntryRun {
        long start = 0, end = 0;
    };
    // The long runs of entries in the tables read, in the order read.
    const std::vector<EntryRun>& PlainEntryRuns() const { return m_plainEntryRuns; }

    // ---- page-tree walk: every walk of a source's tree takes its root, its kids and each object's kind
    //      from here, so that all of them find the same pages ----------------------------------
    // One entry of a /Kids array: a reference, or a dictionary written in the array itself.
    struct PageKid {
        int32_t number = 0;
        const PDValue* direct = nullptr;
    };
    // The kids that a /Kids value lists, in order: 1, or 0 for no /Kids (missing or null) and -1 for a
    // value that is neither a reference nor an array; `others` counts entries of no kid's kind.
    static int PageKids(const PDValue* kids, std::vector<PageKid>& out, int32_t* others = nullptr);
    // Walks the page tree from its root: the object the catalog names, or the dictionary written in it.
    int ReadPageTree();
    // Walks a page or node written in a /Kids array or in the catalog (it has no number of its own).
    virtual int WalkDirect(const PDValue* dict);
    // Puts a copy of the array that the node's indirect /Kids names in its place.
    virtual void ResolveKids(PDObject& node);
    // Takes a page-tree object whose indirect /Kids is in place by the page rule: a node goes to ReadKids,
    // a page to CountPage and OnPage. ReadKids's result for a node, 1 for a page or for a dictionary of
    // another kind (no page), -1 for no dictionary, -2 for a node kMaxPageTreeDepth levels below the
    // root, which refuses the tree.
    int TakePageObject(PDObject& node);
    // True, with a diagnostic, when a walk `levels` deep on its stack goes beyond kMaxPageTreeDepth.
    bool WalkTooDeep(std::size_t levels);

    // Page-tree walk guard. Every kid met costs the walk a visit, one that leads back to a node above it
    // too. At most kMaxPageTreeDepth levels of nodes, the root's among them, stand above a page:
    // `pageOrNode` for an object whose kind the walk learns once it is entered (TakePageObject refuses a
    // node then). kWalkEntered: the object is on the walk's stack; kWalkLooped: it is a node above, which
    // holds no page there; kWalkRefused: the walk went too deep or past its limit of visits (m_error).
    enum WalkEntry { kWalkEntered, kWalkLooped, kWalkRefused };
    WalkEntry WalkEnter(int32_t objectNumber, bool pageOrNode = false);
    // Pays for a kid that leads back to node `objectNumber` above it, the first of the walk said:
    // kWalkLooped, or kWalkRefused past the walk's limit.
    WalkEntry WalkLoop(int32_t objectNumber);
    // Counts one object met by the walk (a kid that cannot be read too) against its limit.
    bool WalkPay();
    void WalkLeave();
    void WalkReset();
    // What a walk says of its tree, each at most once a walk however often the tree repeats it; the
    // repeats are counted in a closing line as the next walk begins or the file closes.
    static constexpr PDSaying kSaidLoop{"kids that lead back to a node above them"};
    static constexpr PDSaying kSaidTooDeep{"nodes deeper than the tree may reach"};
    static constexpr PDSaying kSaidNoPageOrNode{"kids that are neither a page nor a node"};
    static constexpr PDSaying kSaidNoKids{"pages objects without kids"};
    static constexpr PDSaying kSaidKidsForm{"/Kids entries that are no array"};
    static constexpr PDSaying kSaidKidNoRef{"kids that are no reference"};
    static constexpr PDSaying kSaidKidsKind{"/Kids entries that are neither a reference nor an array"};
    static constexpr PDSaying kSaidKidFailed{"nodes with a kid that cannot be read"};
    // True the first time the walk asks to say `what`.
    bool WalkSays(const PDSaying& what);
    // True while the node is being walked (it is the current node or one above it).
    bool OnWalkStack(int32_t objectNumber) const;

    // ---- byte access ----------------------------------------------------------------------
    int GetChar();
    void UngetChar();
    long Tell();
    int Seek(long offset);
    long Read(void* buffer, long n);
    // Points at up to n bytes from the position, where they stand in memory already (the block read
    // last, or the buffer), and moves past them; 0 at the end or where the block cannot be read.
    long View(long n, const unsigned char*& bytes);
    bool Eof();
    long FileSize() const { return m_fileSize; }

    // ---- state ----------------------------------------------------------------------------
    int32_t Mode() const { return m_mode; }
    int32_t Error() const { return m_error; }
    int32_t Serial() const { return m_serial; }
    const PDString& Name() const { return m_name; }
    const PDString& Version() const { return m_version; }
    int32_t Size() const { return m_size; }
    static int32_t NextSerial();

    FILE* m_stream;
    PDString m_name;
    PDString m_version;
    int32_t m_mode;
    std::vector<int32_t> m_index; // offset by object number; 0 absent
    int32_t m_size;
    int32_t m_root;
    int32_t m_info;
    int32_t m_encrypt;
    int32_t m_pagesRoot;
    PDValue* m_directRoot = nullptr; // the catalog's /Pages when it is a dictionary written in the catalog
    int32_t m_outlines;
    int32_t m_threads;
    int32_t m_dests;
    int32_t m_viewerPrefs;
    int32_t m_form;
    int32_t m_serial;
    int32_t m_error;
    bool m_skipStreams;
    unsigned char* m_buf; // whole-file copy, when read into memory
    long m_bufSize;
    long m_bufPos;
    bool m_bufOwned;
    // Object numbers of the pages in the order met; 0 for a page written in /Kids.
    std::vector<int32_t> m_pageList;
    int32_t m_pagePos;
    PDObject* m_factory;          // owned prototype for NewObject; null makes plain holders
    bool m_limitExceeded = false; // an object passed a size limit and could not be read whole
    PDParseBudget m_parseBudget;  // the values every read of this file makes, against its size
    // Objects loaded for copying leave long stream data in the file (PDValue::SetStreamInFile).
    bool m_streamsInPlace = false;
    // With m_streamsInPlace, short stream data stay in the file too (a merge source writes each object
    // as soon as it is read, while the file is open).
    bool m_allStreamsInPlace = false;
    bool m_streamUnread = false; // stream data left in the file could not be read back
    // What reading the file said of it: each kind of failure once, its repeats told when it closes.
    PDSayings m_said;
    // The file that was opened ends with the offset after its last "startxref" and "%%EOF", with nothing
    // but line ends, blanks, NULs, Ctrl-Z and comments between or after them: the revision the reader
    // read is the last one written, no update cut off.
    bool m_lastRevisionComplete = false;

    // ---- writer (owned by the writer's sources) -------------------------------------------
    int Create(const char* fileName);
    int InitWrite();
    int32_t NewId();
    int32_t RefNum(int32_t number, int32_t row);
    int BeginObject(int32_t number, int32_t row);
    void EndObject();
    void NewLine();
    // A token known by its length (a literal's is known where the call is compiled).
    int WriteToken(const char* text)
    {
        if (!text) {
            m_error = eBadObject;
            return 0;
        }
        return WriteToken(text, static_cast<int32_t>(std::strlen(text)));
    }
    int WriteToken(const char* text, int32_t length);
    int WriteString(const PDString& text);
    int WriteInt(int32_t n);
    int WriteReal(float x);
    int WriteRef(int32_t number, int32_t row);
    int WriteLiteral(const char* text);
    void WriteRaw(const void* bytes, long length);
    // False, and the output marked as too large, when that many more bytes would pass the size limit.
    bool Fits(long bytes);
    int WriteValue(const PDValue* value, int32_t row);
    int WriteDict(const PDValue* dict, int32_t row);
    int32_t AddPage(int32_t number, int32_t pageCount);
    int32_t AddPageRef(int32_t number);
    int32_t WriteLeafPages(int32_t parent, int32_t leaf, int32_t firstEntry, int32_t count);
    int32_t WriteInnerPages(int32_t parent, int32_t node, const int32_t* kids, const int32_t* counts,
                            int32_t count);
    int Close();
    // True when the named file is the one this file writes or will replace.
    bool IsOutputFile(const char* fileName) const;
    // The earlier file at the output's name stays: closing writes nothing over it.
    void KeepTarget();

    int32_t m_column;
    PDObjMap* m_objMap;
    std::vector<int32_t> m_pageEntries; // pairs: output number, pages under it
    std::vector<int32_t> m_leafNumbers;
    std::vector<int32_t> m_threadList;
    long m_outPos = 0;               // bytes written so far
    bool m_writeFailed = false;      // a write or the close of the output failed
    bool m_numbersExhausted = false; // more than 999999 output numbers were asked for
    bool m_sizeExceeded = false;     // the output would pass the size its offsets can name; nothing more
                                     // is written
    bool m_keepTarget = false;       // a step refused would have destroyed the earlier file
    // An output without a file that counts the bytes it would write and keeps none: a walk of a source
    // as its merge would walk it, limits and offsets alike, that writes nothing.
    bool m_countOnly = false;
    // The file being written, as fstat named it when it was made (it stays that file while written).
    dev_t m_outputDevice = 0;
    ino_t m_outputInode = 0;
    PDOutputTarget m_target;       // the file replaced on closing, and the temporary file written
    std::vector<char> m_outBuffer; // the output's one buffer, written out whenever it is full
    size_t m_outFill = 0;          // bytes of m_outBuffer not yet written out
    long m_syncedTo = 0;           // output bytes asked to reach the disk
    PDSyncBehind m_syncBehind;     // syncs an output that replaces a file in parts as it is written
    // ---- end of writer ---------------------------------------------------------------------

  private:
    friend class PDParser;
    void ResetReadState();
    // Tells the repeats of what the file's reading and its last walk said.
    void TellRepeats();
    // The file reader's own step for a page-tree object: the root's /Count checked, then the page rule.
    int WalkPageObject(PDObject& node);
    void DropBuffer();
    bool GrowIndex(long entries);
    long MaxEntries() const;
    bool SlotFree(int32_t n) const;
    PDValue* ReadClassicSection(long offset, bool& isStream);
    // Around the entries of a subsection: notes them as a run when every one had the usual form.
    [[gnu::noinline]] void BeginEntries(int lookAhead);
    [[gnu::noinline]] void EndEntries(int lookAhead);
    // The offset the file's last "startxref" gives, and whether only padding and comments, one of them
    // its "%%EOF", follow it; false when the end of the file names no offset.
    bool FindStartxref(long& offset, bool& complete);
    PDValue* ReadXrefStream(long offset, bool entriesOnly);
    int ReadCompressed(PDObject& holder, int32_t objectNumber, bool quiet);
    // Reads an object from the top, unless a read of it failed before; a failure is remembered.
    int ReadOnce(PDObject& holder, int32_t objectNumber, bool skipStreams);
    // Notes of an object, each said once: its read failed, a kid of it could not be read.
    static constexpr uint8_t kReadFailed = 1, kKidFailed = 2;
    bool Noted(int32_t objectNumber, uint8_t note) const;
    // Sets the note; true when it was not set before.
    bool Note(int32_t objectNumber, uint8_t note);
    PDObjStream* GetObjStream(int32_t streamNumber);
    int ReadPlain(PDObject& holder, int32_t objectNumber, bool skipStreams, bool quiet, bool inPlace = false);
    void FreeObjStreams();
    void DropTemporary();
    // Reads the block of the input that holds `offset`; false when the file has no byte there.
    bool LoadBlock(long offset);
    void ForgetBlock();
    // Writes out the output buffer; false, with the write marked failed, when the write fails. The last
    // one, at closing, asks for no part sync: the sync before the rename takes the tail.
    bool FlushOutput(bool last = false);

    long m_fileSize;
    // The input is read in blocks and its position kept here, so that reading costs no seek. A few
    // blocks are kept, since a copy reads pages, contents and images from places far apart by turns.
    static constexpr int kBlocks = 4;
    std::unique_ptr<unsigned char[]> m_blockBytes; // pages never read into stay untouched
    long m_cachedStart[kBlocks] = {};
    long m_cachedFill[kBlocks] = {};
    uint32_t m_cachedUse[kBlocks] = {};
    uint32_t m_useClock = 0;
    const unsigned char* m_block = nullptr; // the block last read from
    long m_blockStart = 0;
    long m_blockFill = 0;
    long m_filePos = 0;
    std::vector<int32_t> m_objStmOf;        // object stream holding the object, 0 when none
    std::vector<int32_t> m_objStmIdx;       // index of the object inside that stream
    std::vector<uint8_t> m_misplaced;       // listed in use at a place the file cannot hold
    std::vector<bool> m_lastSection;        // by number: the newest section gave the entry
    std::vector<PDObjStream*> m_objStreams; // recently decoded object streams
    std::vector<bool> m_objStmBad;          // by number: object streams that could not be read
    std::vector<uint8_t> m_readNotes;       // by number: what was said of the object (kReadFailed...)
    std::vector<int32_t> m_walkStack;
    long m_walkVisits;
    PDSayings m_walkSaid; // what this walk has said
    int32_t m_resolveDepth;
    int64_t m_objStmDecoded = 0; // bytes of object streams decoded so far
    // Subsections of plain entries, each of kLongEntryRun bytes or more; while a subsection is read,
    // where its entries begin and whether every one so far has been plain.
    std::vector<EntryRun> m_plainEntryRuns;
    long m_entriesAt = 0;
    bool m_entriesPlain = false;
};

// Value type and number of a predefined key's entry in the catalog; 0 and 0 when missing.
int32_t PDCatalogRef(const PDObject* catalog, int32_t keyNumber, int32_t& number);
// Two unsigned numbers of a cross-reference line; gives the first non-blank byte after them.
char PDParseXrefLine(const char* line, long& first, long& second);
