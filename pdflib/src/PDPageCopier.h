#pragma once

#include "PDCopyVisitor.h"
#include "PDFile.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class PDFontObject;

// A source file that copies a range of its pages, with everything they reach, into an output file.
class PDPageCopier : public PDFile
{
  public:
    PDPageCopier();
    ~PDPageCopier() override;

    int ReadPages(int32_t objectNumber) override;
    int Kind() const override { return 2; }
    int ReadKids(PDObject& node) override;
    void OnPage(PDObject& page) override;
    // Walks a page or node written in /Kids or in the catalog: it gets a fresh output number when written.
    int WalkDirect(const PDValue* dict) override;
    // The array an indirect /Kids names comes from the cache when it is there; one the source lists and
    // cannot give makes the copy incomplete.
    void ResolveKids(PDObject& node) override;
    void FinishPages() override { FreeCache(); }
    virtual int Spare() { return 1; }

    // Copies pages from..to (from 1; to negative means the last page) into output.
    int CopyPages(PDFile* output, int32_t from, int32_t to);
    // Whether the source's object numbers stay below the output's own: numbers from 1000000 up would
    // be taken for output numbers, so such a source is not copied.
    bool NumbersFit() const;
    // Why the copy just made is not the pages of the source whole, or null when it is: the output
    // passed its size limit or ran out of numbers during the copy (as the caller tells), or the source
    // held what the copy could not read whole. A merge and the check of a stored document ask alike.
    const char* Refusal(bool outputFull, bool numbersExhausted) const;
    virtual void CopyPagesNode(PDFontObject* node);
    // Copies one page, or cuts it out when it lies outside the range.
    virtual void CopyPage(PDFontObject* page);

    PDFontObject* GetObj(int32_t objectNumber);
    PDFontObject* PeekObj(int32_t objectNumber) const;
    bool NeedsCopy(int32_t objectNumber) const;
    void MarkCopied(int32_t objectNumber);
    bool OnHold(int32_t objectNumber) const;
    void SetOnHold(int32_t objectNumber);
    void FreeCache();
    // Copies every object that value reaches (pages and nodes excepted) into the output.
    void CopyReached(PDValue* value, bool load);
    // Makes the copied flags for this source when there are none yet.
    void MakeFlags();
    // An object the copy needs could not be read: when the source lists it, the copy is not whole.
    void NoteUnreadable(int32_t objectNumber);
    // The object that a copied annotation names as /Parent (a form field) is written at the end of
    // the copy, with only those of its /Kids that reached the output.
    void NoteParent(const PDValue* value);
    bool IsField(int32_t objectNumber) const;

    int32_t m_from;
    int32_t m_to;
    PDFile* m_output;
    int32_t m_outputSerial;
    int32_t m_row;
    PDFontObject* m_currentNode;
    std::vector<PDFontObject*> m_cache;
    int32_t m_cacheHigh;
    std::vector<uint8_t> m_copied;
    std::vector<uint8_t> m_onHold;

    // What the walk of the last kid put into the output: its pages, whether it was written, and the
    // output number it was written under.
    struct KidOutcome {
        int32_t pages = 0;
        bool written = false;
        int32_t number = 0;
    };
    KidOutcome m_kidOutcome;
    // A kid met before that is released (Release) once it is read for a page or a node: a stream or
    // another object a page reaches keeps the number it was written under.
    int32_t m_releaseOnWalk = 0;
    // A page of the range, or an object a copied page needs, was listed by the source and could not
    // be read: the copy is not the whole range.
    bool m_incomplete = false;
    // A page of the range, or a node holding pages of it, did not reach the output.
    bool m_lost = false;
    // The pages root could not be read, or is neither a page nor a node.
    bool m_rootUnread = false;
    // The page tree passed the walk's limits (depth, nodes met, output of nodes and pages met again):
    // the walk stopped there.
    bool m_walkRefused = false;

  private:
    // Takes a page-tree object by the page rule and copies it.
    int WalkObject(PDFontObject* node, int32_t objectNumber);
    // Reads a page-tree object for the walk, its indirect /Kids array put in place; null when it
    // cannot be read. An object met before comes from the copy kept of it, and cost tells what copying
    // it took.
    PDFontObject* LoadForWalk(int32_t objectNumber, bool again, bool& temporary, long& cost);
    // False, and the walk stopped, once pages and nodes met again have cost more than the budget.
    bool WithinRepeatBudget();
    void Release(int32_t objectNumber);
    bool OnWalk(int32_t objectNumber) const;
    void WriteHeld();
    void WriteFields();
    void FreeWalkState();

    std::vector<uint8_t> m_met; // by source number: met by the current walk
    // Values of page-tree objects met more than once, kept as read so that no object is read from
    // the file again; with the object kind and what a copy of the value costs.
    struct Kept {
        PDValue* value = nullptr;
        int32_t kind = 0;
        long cost = 0;
    };
    std::unordered_map<int32_t, Kept> m_metAgain;
    long m_repeatCost = 0;  // what finished visits of objects met again cost
    long m_repeatStart = 0; // output position where the outermost visit of an object met again began
    int32_t m_repeatDepth = 0;

    PDCopyVisitor::Room m_walkRoom; // what the walks of the pages' objects leave to the next

    std::vector<int32_t> m_fields;     // objects named as /Parent by copied annotations
    size_t m_fieldsDone = 0;           // m_fields before this index have been looked at
    std::vector<uint8_t> m_fieldFlags; // by source number: 1 noted, 2 a field to write, 3 not one
};
